// The live view's page: fetches the newest frame, maps its 16-bit pixels through the contrast,
// and drives the camera's settings, region, cooling and recordings through the server's API.
'use strict';

const $ = (id) => document.getElementById(id);
const AUTO_LOW_PERCENT = 0.5;
const AUTO_HIGH_PERCENT = 99.9;
const STATE_POLL_MS = 500;
const PARAMS_POLL_MS = 2000;
const RATE_WINDOW_MS = 2000;
const HISTOGRAM_BINS = 256;
// Canvas pixels are RGBA bytes; on little-endian machines a Uint32 holds them as 0xAABBGGRR.
const SATURATED_RGBA = 0xff2828ff;

const view = {
  sequence: 0,
  shown: 0,
  shownTimes: [],
  pixels: null,
  width: 0,
  height: 0,
  bits: 16,
  black: 0,
  white: 65535,
  lutKey: '',
  lut: null,
  image: null,
  geometry: null,
  paramNames: '',
  drag: null,
};

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function post(path, body) {
  const response = await fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  return response.json();
}

// "status 5326 (value out of range): message"
function describe(result) {
  if (result.error) return result.error;
  let text = `status ${result.status}`;
  if (result.meaning) text += ` (${result.meaning})`;
  if (result.messages && result.messages.length) text += ': ' + result.messages.join(' ');
  return text;
}

function showResult(element, result, okText) {
  element.textContent = result.ok ? okText : describe(result);
  element.className = 'result ' + (result.ok ? 'ok' : 'bad');
}

function formatValue(value) {
  if (value === null || value === undefined) return '';
  if (Array.isArray(value)) return value.map(formatValue).join(', ');
  return String(value);
}

// ---- frames -------------------------------------------------------------------------------

async function frameLoop() {
  for (;;) {
    try {
      const response = await fetch(`/api/frame?after=${view.sequence}&wait=2000`,
                                   { cache: 'no-store' });
      if (response.status === 200) {
        const buffer = await response.arrayBuffer();
        view.sequence = Number(response.headers.get('X-Frame-Sequence'));
        view.width = Number(response.headers.get('X-Frame-Width'));
        view.height = Number(response.headers.get('X-Frame-Height'));
        view.bits = Number(response.headers.get('X-Frame-Bits')) || 16;
        view.pixels = new Uint16Array(buffer);
        draw();
        countShown();
      } else if (response.status !== 204) {
        await sleep(500);
      }
    } catch (e) {
      await sleep(1000);
    }
  }
}

function countShown() {
  const now = performance.now();
  view.shown += 1;
  view.shownTimes.push(now);
  while (view.shownTimes.length > 2 && now - view.shownTimes[0] > RATE_WINDOW_MS) {
    view.shownTimes.shift();
  }
  $('shown').textContent = view.shown;
  $('shown').dataset.count = view.shown;
}

function displayRate() {
  const t = view.shownTimes;
  if (t.length < 2 || performance.now() - t[t.length - 1] > RATE_WINDOW_MS) return 0;
  return (t.length - 1) / ((t[t.length - 1] - t[0]) / 1000);
}

function histogramOf(pixels, levels) {
  const counts = new Uint32Array(levels);
  for (let i = 0; i < pixels.length; i++) counts[pixels[i] < levels ? pixels[i] : levels - 1]++;
  return counts;
}

function percentile(counts, total, percent) {
  const wanted = total * percent / 100;
  let sum = 0;
  for (let v = 0; v < counts.length; v++) {
    sum += counts[v];
    if (sum >= wanted) return v;
  }
  return counts.length - 1;
}

// One RGBA word per pixel value: grey between the black and white points, red at saturation.
function lookupTable(levels, black, white) {
  const key = `${levels}/${black}/${white}`;
  if (view.lutKey === key) return view.lut;
  const lut = new Uint32Array(levels);
  const span = Math.max(1, white - black);
  for (let v = 0; v < levels; v++) {
    const g = v <= black ? 0 : v >= white ? 255 : Math.round((v - black) * 255 / span);
    lut[v] = (0xff000000 | (g << 16) | (g << 8) | g) >>> 0;
  }
  lut[levels - 1] = SATURATED_RGBA;
  view.lutKey = key;
  view.lut = lut;
  return lut;
}

function draw() {
  const { pixels, width, height } = view;
  if (!pixels || pixels.length !== width * height) return;
  const levels = 2 ** Math.min(16, Math.max(1, view.bits));
  const counts = histogramOf(pixels, levels);
  if ($('auto-contrast').checked) {
    view.black = percentile(counts, pixels.length, AUTO_LOW_PERCENT);
    view.white = Math.max(view.black + 1, percentile(counts, pixels.length, AUTO_HIGH_PERCENT));
    $('black').value = view.black;
    $('white').value = view.white;
  } else {
    view.black = Math.max(0, Number($('black').value) || 0);
    view.white = Math.max(view.black + 1, Number($('white').value) || levels - 1);
  }
  const canvas = $('frame');
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
    view.image = null;
  }
  const ctx = canvas.getContext('2d');
  if (!view.image) view.image = ctx.createImageData(width, height);
  const out = new Uint32Array(view.image.data.buffer);
  const lut = lookupTable(levels, view.black, view.white);
  for (let i = 0; i < pixels.length; i++) out[i] = lut[pixels[i] < levels ? pixels[i] : levels - 1];
  ctx.putImageData(view.image, 0, 0);

  $('saturated').textContent = counts[levels - 1];
  $('frame-size').textContent = `frame ${view.sequence}: ${width} × ${height}`;
  $('frame-size').dataset.width = width;
  $('frame-size').dataset.height = height;
  $('frame-size').dataset.sequence = view.sequence;
  $('range-text').textContent = `range ${view.black} to ${view.white} of ${levels - 1}`;
  drawHistogram(counts, levels);
}

// The histogram spans the frame's own range of values (a 16-bit axis would squeeze a dark
// frame into one bar); the saturated level is drawn in the warning colour.
function drawHistogram(counts, levels) {
  const canvas = $('histogram');
  const ctx = canvas.getContext('2d');
  const w = canvas.width;
  const h = canvas.height;
  let low = 0;
  while (low < levels - 1 && counts[low] === 0) low++;
  let high = levels - 1;
  while (high > low && counts[high] === 0) high--;
  low = Math.min(low, view.black);
  high = Math.max(high, view.white, low + 1);
  const bins = new Float64Array(HISTOGRAM_BINS);
  const per = (high - low + 1) / HISTOGRAM_BINS;
  for (let v = low; v <= high; v++) bins[Math.min(HISTOGRAM_BINS - 1, Math.floor((v - low) / per))] += counts[v];
  let top = 1;
  for (const b of bins) top = Math.max(top, Math.log10(1 + b));
  ctx.clearRect(0, 0, w, h);
  const barWidth = w / HISTOGRAM_BINS;
  const x = (value) => ((value - low) / (high - low + 1)) * w;
  bins.forEach((b, i) => {
    const bar = (Math.log10(1 + b) / top) * (h - 14);
    ctx.fillStyle = '#7d8b99';
    ctx.fillRect(i * barWidth, h - 12 - bar, Math.max(1, barWidth - 0.5), bar);
  });
  if (counts[levels - 1] > 0) {
    ctx.fillStyle = 'rgb(255, 40, 40)';
    const bar = (Math.log10(1 + counts[levels - 1]) / top) * (h - 14);
    ctx.fillRect(x(levels - 1), h - 12 - bar, Math.max(2, barWidth), bar);
  }
  const mark = (value, colour) => {
    ctx.strokeStyle = colour;
    ctx.beginPath();
    ctx.moveTo(x(value) + 0.5, 0);
    ctx.lineTo(x(value) + 0.5, h - 12);
    ctx.stroke();
  };
  mark(view.black, '#5fb3ff');
  mark(view.white, '#ffd35f');
  ctx.fillStyle = '#8d99a6';
  ctx.font = '10px system-ui, sans-serif';
  ctx.textAlign = 'left';
  ctx.fillText(String(low), 2, h - 2);
  ctx.textAlign = 'right';
  ctx.fillText(String(high), w - 2, h - 2);
}

// ---- region drawn on the image -------------------------------------------------------------

// Where the frame is drawn inside the canvas element (object-fit: contain), in client pixels.
function imageRect() {
  const rect = $('frame').getBoundingClientRect();
  const scale = Math.min(rect.width / view.width, rect.height / view.height);
  const width = view.width * scale;
  const height = view.height * scale;
  return {
    left: rect.left + (rect.width - width) / 2,
    top: rect.top + (rect.height - height) / 2,
    width,
    height,
    scale,
    inLeft: (rect.width - width) / 2,
    inTop: (rect.height - height) / 2,
  };
}

function imagePoint(event) {
  const r = imageRect();
  const x = Math.floor((event.clientX - r.left) / r.scale);
  const y = Math.floor((event.clientY - r.top) / r.scale);
  return { x: Math.min(view.width, Math.max(0, x)), y: Math.min(view.height, Math.max(0, y)) };
}

function showSelection(a, b) {
  const r = imageRect();
  const box = $('selection');
  box.style.left = `${r.inLeft + Math.min(a.x, b.x) * r.scale}px`;
  box.style.top = `${r.inTop + Math.min(a.y, b.y) * r.scale}px`;
  box.style.width = `${Math.abs(b.x - a.x) * r.scale}px`;
  box.style.height = `${Math.abs(b.y - a.y) * r.scale}px`;
  box.hidden = false;
}

function setUpRegionDrawing() {
  const canvas = $('frame');
  canvas.addEventListener('mousedown', (event) => {
    if (!view.width) return;
    event.preventDefault();
    view.drag = { from: imagePoint(event) };
  });
  window.addEventListener('mousemove', (event) => {
    if (view.width) {
      const p = imagePoint(event);
      if (view.pixels && p.x < view.width && p.y < view.height) {
        $('cursor').textContent = `· x ${p.x} y ${p.y}: ${view.pixels[p.y * view.width + p.x]}`;
      }
    }
    if (view.drag) showSelection(view.drag.from, imagePoint(event));
  });
  window.addEventListener('mouseup', async (event) => {
    if (!view.drag) return;
    const a = view.drag.from;
    const b = imagePoint(event);
    view.drag = null;
    $('selection').hidden = true;
    const x0 = Math.min(a.x, b.x);
    const y0 = Math.min(a.y, b.y);
    const w = Math.abs(b.x - a.x);
    const h = Math.abs(b.y - a.y);
    if (w < 2 || h < 2 || !view.geometry) return;
    // Image pixels are binned pixels of the present region; the camera takes sensor pixels.
    const g = view.geometry;
    const region = {
      start_column: g.start_column + x0 * g.horizontal_binning,
      start_row: g.start_row + y0 * g.vertical_binning,
      width: w * g.horizontal_binning,
      height: h * g.vertical_binning,
    };
    const result = await post('/api/region', region);
    showResult($('region-result'), result, `region set: ${w} × ${h} binned pixels`);
    pollState();
  });
}

// ---- settings panel, built from the plug-in's own parameter list ----------------------------

async function setParam(name, value, resultCell) {
  const result = await post('/api/param', { name, value });
  if (resultCell) {
    resultCell.textContent = result.ok ? (result.warning ? `⚠ ${result.warning}` : '✓')
      : describe(result);
    resultCell.className = 'message ' + (result.ok && !result.warning ? 'ok' : 'bad');
  }
  const readback = document.getElementById(`readback-${name}`);
  if (readback && 'value' in result) readback.textContent = formatValue(result.value);
  pollParams();
  pollState();
  return result;
}

// "0 to 255", "1 or more": the range the plug-in checks the value against, where it has one.
function rangeText(allowed) {
  if (!allowed || allowed.min === undefined) return '';
  return allowed.max === undefined || allowed.max === null
    ? `${allowed.min} or more` : `${allowed.min} to ${allowed.max}`;
}

function controlFor(param) {
  const name = param.name;
  if (param.access === 'ro') return null;
  if (param.access === 'wo') {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = name.replace(/^do_/, '').replace(/_/g, ' ');
    const value = param.values && param.values.length ? param.values[0] : 1;
    button.addEventListener('click', () => setParam(name, value, button.closest('tr').querySelector('.message')));
    return button;
  }
  if (param.values && param.values.length) {
    const select = document.createElement('select');
    for (const v of param.values) {
      const option = document.createElement('option');
      option.textContent = formatValue(v);
      option.value = formatValue(v);
      select.append(option);
    }
    select.value = formatValue(param.value);
    select.addEventListener('change', () => setParam(name, select.value, select.closest('tr').querySelector('.message')));
    return select;
  }
  const input = document.createElement('input');
  input.type = 'text';
  input.value = formatValue(param.value);
  input.title = 'Enter sets the value';
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') setParam(name, input.value, input.closest('tr').querySelector('.message'));
  });
  return input;
}

function buildParams(params) {
  const body = $('params').querySelector('tbody');
  body.textContent = '';
  for (const param of params) {
    const row = document.createElement('tr');
    row.className = param.access;
    row.dataset.param = param.name;
    const nameCell = document.createElement('td');
    nameCell.textContent = param.name;
    if (param.description) nameCell.title = param.description;
    const controlCell = document.createElement('td');
    const control = controlFor(param);
    if (control) {
      control.id = `param-${param.name}`;
      controlCell.append(control);
    }
    if (param.access === 'rw' && !(param.values && param.values.length)) {
      const range = document.createElement('div');
      range.className = 'range';
      range.id = `range-${param.name}`;
      controlCell.append(range);
    }
    const messageCell = document.createElement('div');
    messageCell.className = 'message';
    controlCell.append(messageCell);
    const readCell = document.createElement('td');
    readCell.className = 'readback';
    readCell.id = `readback-${param.name}`;
    row.append(nameCell, controlCell, readCell);
    body.append(row);
  }
}

function updateParams(params) {
  const names = params.map((p) => p.name).join(',');
  if (names !== view.paramNames) {
    buildParams(params);
    view.paramNames = names;
  }
  for (const param of params) {
    const readback = document.getElementById(`readback-${param.name}`);
    if (!readback || param.access === 'wo') continue;
    const failed = param.read && !param.read.ok;
    readback.textContent = formatValue(param.value) + (param.unit ? ` ${param.unit}` : '') +
      (failed ? ` (${describe(param.read)})` : '');
    readback.classList.toggle('stale', Boolean(failed));
    // A field being edited keeps what the user typed; every other control shows the camera.
    const control = document.getElementById(`param-${param.name}`);
    if (control && control !== document.activeElement && control.tagName !== 'BUTTON') {
      control.value = formatValue(param.value);
    }
    const range = document.getElementById(`range-${param.name}`);
    if (range) range.textContent = rangeText(param.allowed);
  }
}

function showOpenParams(open) {
  const body = $('open-params').querySelector('tbody');
  body.textContent = '';
  for (const p of open) {
    const row = document.createElement('tr');
    for (const text of [p.name, formatValue(p.default), formatValue(p.value)]) {
      const cell = document.createElement('td');
      cell.textContent = text;
      row.append(cell);
    }
    body.append(row);
  }
}

async function pollParams() {
  try {
    const answer = await (await fetch('/api/params', { cache: 'no-store' })).json();
    updateParams(answer.params);
    showOpenParams(answer.open);
    const select = $('record-format');
    if (!select.options.length) {
      for (const f of answer.formats) {
        const option = document.createElement('option');
        option.value = f.name;
        option.textContent = f.name;
        option.title = f.label;
        select.append(option);
      }
    }
  } catch (e) {
    // The state poll shows the lost connection.
  }
}

// ---- state: counters, error banner, geometry, cooling, recording ----------------------------

function showGeometry(g) {
  view.geometry = g;
  $('region-text').textContent =
    `image ${g.image_width} × ${g.image_height} at column ${g.start_column} row ${g.start_row}, ` +
    `binning ${g.horizontal_binning} × ${g.vertical_binning}, sensor ${g.sensor_width} × ${g.sensor_height}`;
  const select = $('binning');
  const values = (g.binning_values || []).map(String);
  if (select.options.length !== values.length) {
    select.textContent = '';
    for (const v of values) {
      const option = document.createElement('option');
      option.textContent = v;
      select.append(option);
    }
  }
  if (select !== document.activeElement) select.value = String(g.horizontal_binning);
}

function showCooling(s) {
  const v = s.values;
  $('cool-temperature').textContent = s.texts.temperature ?? '?';
  $('cool-status').textContent = (v.temperature_status ?? '') +
    (s.unread.temperature_status ? ` (${describe(s.unread.temperature_status)})` : '');
  if ($('cool-target') !== document.activeElement) $('cool-target').value = s.texts.target_temperature ?? '';
  if ($('cool-switch') !== document.activeElement) $('cool-switch').value = v.cooler ?? '';
}

function showRecording(r, files) {
  if (r) {
    $('record-progress').max = r.total;
    $('record-progress').value = r.done;
    let text = `${r.kind} ${r.done} of ${r.total} (${r.format}) → ${r.place}`;
    if (r.error) text += ` — stopped: ${r.error}`;
    else if (!r.running) text += ' — done';
    $('record-text').textContent = text;
    $('record-text').className = 'note ' + (r.error ? 'bad' : '');
  }
  const list = $('files');
  if (list.childElementCount !== files.length) {
    list.textContent = '';
    for (const f of files.slice().reverse()) {
      const item = document.createElement('li');
      item.textContent = f;
      list.append(item);
    }
  }
}

function showBanner(text) {
  const banner = $('banner');
  banner.hidden = !text;
  banner.textContent = text || '';
}

async function pollState() {
  try {
    const s = await (await fetch('/api/state', { cache: 'no-store' })).json();
    $('camera-fps').textContent = s.camera_fps.toFixed(1);
    $('grabbed').textContent = s.grabbed;
    $('failed').textContent = s.failed;
    $('live-toggle').textContent = s.live ? 'Pause' : 'Resume';
    $('live-toggle').dataset.live = s.live;
    showBanner(s.error ? `Grab failed: ${describe(s.error)} (${s.error.in_a_row} in a row; ` +
      'live view retries)' : '');
    showGeometry(s.geometry);
    showCooling(s);
    showRecording(s.recording, s.files);
  } catch (e) {
    showBanner('No answer from emccd-acq live: is it still running?');
  }
  $('display-fps').textContent = displayRate().toFixed(1);
}

// ---- controls ------------------------------------------------------------------------------

function setUpControls() {
  $('live-toggle').addEventListener('click', async () => {
    await post('/api/live', { on: $('live-toggle').dataset.live !== 'true' });
    pollState();
  });
  $('record-button').addEventListener('click', async () => {
    const result = await post('/api/record', {
      count: Number($('record-count').value), format: $('record-format').value });
    if (!result.ok) $('record-text').textContent = describe(result);
    pollState();
  });
  $('snap-button').addEventListener('click', async () => {
    const result = await post('/api/snap', { format: $('record-format').value });
    if (!result.ok) $('record-text').textContent = describe(result);
    pollState();
  });
  $('binning').addEventListener('change', async () => {
    const result = await post('/api/binning', { value: Number($('binning').value) });
    showResult($('region-result'), result, `binning ${$('binning').value}`);
    pollState();
    pollParams();
  });
  $('full-sensor').addEventListener('click', async () => {
    const result = await post('/api/region', { full: true });
    showResult($('region-result'), result, 'full sensor');
    pollState();
  });
  $('cool-target-set').addEventListener('click', async () => {
    const result = await setParam('target_temperature', $('cool-target').value);
    showResult($('cool-result'), result, `target ${formatValue(result.value)} °C`);
  });
  $('cool-switch').addEventListener('change', async () => {
    const result = await setParam('cooler', $('cool-switch').value);
    showResult($('cool-result'), result, `cooler ${formatValue(result.value)}`);
  });
  for (const id of ['black', 'white']) {
    $(id).addEventListener('input', () => {
      $('auto-contrast').checked = false;
      draw();
    });
  }
  $('auto-contrast').addEventListener('change', draw);
}

setUpControls();
setUpRegionDrawing();
pollParams();
pollState();
setInterval(pollState, STATE_POLL_MS);
setInterval(pollParams, PARAMS_POLL_MS);
frameLoop();
