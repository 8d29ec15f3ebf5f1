// The live view's page: the camera's state at a glance, the newest frame through the contrast
// (zoom, pan, log scale), measurements on it, plots, recordings and the settings panel, all
// through the server's API.
'use strict';

const $ = (id) => document.getElementById(id);
const AUTO_LOW_PERCENT = 0.5;
const AUTO_HIGH_PERCENT = 99.9;
const STATE_POLL_MS = 500;
const PARAMS_POLL_MS = 2000;
const TEMPERATURE_POLL_MS = 2000;
const RATE_WINDOW_MS = 2000;
const RATE_CYCLES = 2.5;
const HISTOGRAM_BINS = 256;
// Exposures at least this long show a progress bar with the time left.
const EXPOSURE_BAR_SECONDS = 0.5;
const ZOOM_STEP = 1.25;
const ZOOM_LIMITS = [0.05, 64];
// Canvas pixels are RGBA bytes; on little-endian machines a Uint32 holds them as 0xAABBGGRR.
const SATURATED_RGBA = 0xff2828ff;
const GONE = 'no answer from emccd-acq live: is it still running?';
const COLOURS = { accent: '#5fb3ff', target: '#ffc35f', line: '#ffd35f', box: '#5fe0d0',
                  region: '#5fb3ff', grid: '#2a313a', text: '#8f9ba8' };

// The settings panel as people look for settings: each group's parameters in order, with the
// label shown (the plug-in's name beneath it) and a hint where the plug-in's range says nothing.
// Parameters no group names go to the last group.
const GROUPS = [
  { title: 'Acquisition', open: true, params: [
    ['exposure', 'Exposure time'], ['acquisition_mode', 'Acquisition mode'],
    ['frame_period', 'Frame period', '0: the fastest the camera can'],
    ['kinetic_cycle', 'Kinetic cycle'],
    ['frame_transfer', 'Frame transfer'],
    ['grab_timeout', 'Grab time-out'],
    ['start_async_after_grab_async', 'Pipelined grabs']] },
  { title: 'Gain', open: true, params: [
    ['em_gain', 'EM gain'], ['em_gain_mode', 'EM gain mode'], ['em_advanced', 'Advanced EM gain'],
    ['preamp_gain', 'Pre-amplifier gain']] },
  { title: 'Readout', open: true, params: [
    ['hs_speed', 'Horizontal readout'], ['vs_speed', 'Vertical shift time'],
    ['ad_channel', 'A/D channel'], ['bits_per_channel', 'Bit depth'],
    ['baseline_clamp', 'Baseline clamp'], ['num_hs_speeds', 'Horizontal speeds'],
    ['num_vs_speeds', 'Vertical speeds'], ['num_ad_channels', 'A/D channels']] },
  { title: 'Trigger and shutter', open: true, params: [
    ['trigger_source', 'Trigger'], ['do_force_trigger', 'Software trigger'],
    ['fast_external_trigger', 'Fast external trigger'], ['shutter_mode', 'Shutter'],
    ['shutter_ttl', 'Shutter signal level'],
    ['shutter_opentime', 'Shutter opening time'], ['shutter_closetime', 'Shutter closing time']] },
  { title: 'Cooling', open: true, params: [
    ['target_temperature', 'Target temperature'], ['cooler', 'Cooler'],
    ['temperature', 'Sensor temperature'], ['temperature_status', 'Status']] },
  { title: 'Region', open: true, extra: 'region-extra', params: [
    ['horizontal_binning', 'Horizontal binning'], ['vertical_binning', 'Vertical binning'],
    ['crop_mode', 'Crop mode']] },
  { title: 'Counters', open: false, params: [
    ['frames_acquired', 'Frames acquired'], ['frames_delivered', 'Delivered'],
    ['frames_skipped', 'Skipped'], ['frames_lost', 'Lost'], ['frame_index', 'Last frame index']] },
  { title: 'Advanced and raw', open: false, rest: true, params: [
    ['do_abort_grab', 'End the acquisition'], ['do_prepare_acquisition', 'Prepare acquisition'],
    ['revision', 'Plug-in revision']] },
];
// Units as the page writes them; the tool's own are plain letters.
const UNITS_SHOWN = { C: '°C', us: 'µs' };
// Shown elsewhere on the panel: the region group's own binning and crop controls.
const NOT_LISTED = new Set(['binning', 'crop_mode']);

const view = {
  sequence: 0,
  shown: 0,
  shownTimes: [],
  pixels: null,
  width: 0,
  height: 0,
  bits: 16,
  counts: null,
  black: 0,
  white: 65535,
  lutKey: '',
  lut: null,
  offscreen: document.createElement('canvas'),
  image: null,
  fit: true,
  zoom: 1,
  panX: 0,
  panY: 0,
  tool: 'box',
  drag: null,
  region: null,  // the rectangle being drawn, image pixels
  line: null,
  box: null,
  geometry: null,
  paramNames: '',
  params: new Map(),
  state: null,
  exposureBase: 0,
  drawPending: false,
};

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A command; a tool that has gone answers as a refusal saying so, for the field that sent it.
async function post(path, body) {
  try {
    const response = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    return await response.json();
  } catch (e) {
    return { ok: false, error: GONE, gone: true };
  }
}

// "status 5326 (value out of range): message"
function describe(result) {
  if (result.error) return result.error;
  let text = `status ${result.status}`;
  if (result.meaning) text += ` (${result.meaning})`;
  if (result.messages && result.messages.length) text += ': ' + result.messages.join(' ');
  return text;
}

// Only the last change's result stays on the page.
function showResult(element, result, okText) {
  for (const m of document.querySelectorAll('.message')) {
    if (m !== element) { m.textContent = ''; m.className = 'message'; }
  }
  if (!element) return;
  const warning = result.ok && result.warning;
  element.textContent = result.ok ? (warning ? `⚠ ${result.warning}` : okText) : describe(result);
  element.className = 'message ' + (!result.ok ? 'bad' : warning ? 'warn' : 'ok');
  if (!result.ok && result.note) element.textContent = `${result.note} — ${describe(result)}`;
  if (!result.ok && result.restored) {
    element.textContent += ' — the previous binning and region are in force again';
  }
}

function formatValue(value) {
  if (value === null || value === undefined) return '';
  if (Array.isArray(value)) return value.map(formatValue).join(', ');
  return String(value);
}

// A kinetic cycle: "4.425 ms", "0.1 s".
function cycleText(seconds) {
  if (!(seconds > 0)) return '?';
  return seconds < 1 ? `${shortNumber(seconds * 1000)} ms` : `${shortNumber(seconds)} s`;
}

// Seconds as a clock reads: "42 s", "3:05", "1:02:03".
function clock(seconds) {
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return `${s} s`;
  const two = (n) => String(n).padStart(2, '0');
  if (s < 3600) return `${Math.floor(s / 60)}:${two(s % 60)}`;
  return `${Math.floor(s / 3600)}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`;
}

// A short number for a readout: at most four significant digits, no exponent for sizes.
function shortNumber(value) {
  if (!Number.isFinite(value)) return '?';
  if (Math.abs(value) >= 1000 || Number.isInteger(value)) return String(Math.round(value));
  return String(Number(value.toPrecision(4)));
}

// Canvases drawn at the screen's own resolution, redrawn when their box changes.
function fitCanvas(canvas) {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
  const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const ctx = canvas.getContext('2d');
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  return { ctx, width: canvas.clientWidth, height: canvas.clientHeight };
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
        const width = Number(response.headers.get('X-Frame-Width'));
        const height = Number(response.headers.get('X-Frame-Height'));
        if (width !== view.width || height !== view.height) newFrameSize(width, height);
        view.bits = Number(response.headers.get('X-Frame-Bits')) || 16;
        view.pixels = new Uint16Array(buffer);
        renderFrame();
        countShown();
      } else if (response.status !== 204) {
        await sleep(500);
      }
    } catch (e) {
      await sleep(1000);
    }
  }
}

// A new size (binning, region): the measurements of the old frame no longer apply.
function newFrameSize(width, height) {
  view.width = width;
  view.height = height;
  view.line = null;
  view.box = null;
  view.image = null;
  view.offscreen.width = width;
  view.offscreen.height = height;
  if (view.fit) fitView();
  showMeasurements();
}

function countShown() {
  const now = performance.now();
  view.shown += 1;
  view.shownTimes.push(now);
  while (view.shownTimes.length > 2 && now - view.shownTimes[0] > rateWindow()) {
    view.shownTimes.shift();
  }
}

// The rates count a few seconds, or a few of the camera's cycles when they are longer.
function rateWindow() {
  const cycle = view.state ? view.state.exposure.cycle : 0;
  return Math.max(RATE_WINDOW_MS, RATE_CYCLES * cycle * 1000);
}

// Frames drawn a second; none until they span a good part of the window, as the first ones
// come in a burst.
function displayRate() {
  const t = view.shownTimes;
  if (t.length < 2 || performance.now() - t[t.length - 1] > rateWindow()) return 0;
  const span = t[t.length - 1] - t[0];
  return span < rateWindow() / 4 ? 0 : (t.length - 1) / (span / 1000);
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

// One RGBA word per pixel value: grey between the black and white points (linear or
// logarithmic), red at saturation.
function lookupTable(levels, black, white, log) {
  const key = `${levels}/${black}/${white}/${log}`;
  if (view.lutKey === key) return view.lut;
  const lut = new Uint32Array(levels);
  const span = Math.max(1, white - black);
  const logSpan = Math.log1p(span);
  for (let v = 0; v < levels; v++) {
    const f = v <= black ? 0 : v >= white ? 1 : log ? Math.log1p(v - black) / logSpan
      : (v - black) / span;
    const g = Math.round(f * 255);
    lut[v] = (0xff000000 | (g << 16) | (g << 8) | g) >>> 0;
  }
  lut[levels - 1] = SATURATED_RGBA;
  view.lutKey = key;
  view.lut = lut;
  return lut;
}

// Maps the frame's pixels through the contrast into the frame-sized canvas, then draws.
function renderFrame() {
  const { pixels, width, height } = view;
  if (!pixels || pixels.length !== width * height) return;
  const levels = 2 ** Math.min(16, Math.max(1, view.bits));
  const counts = histogramOf(pixels, levels);
  view.counts = counts;
  if ($('auto-contrast').checked) {
    view.black = percentile(counts, pixels.length, AUTO_LOW_PERCENT);
    view.white = Math.max(view.black + 1, percentile(counts, pixels.length, AUTO_HIGH_PERCENT));
    $('black').value = view.black;
    $('white').value = view.white;
  } else {
    view.black = Math.max(0, Number($('black').value) || 0);
    view.white = Math.max(view.black + 1, Number($('white').value) || levels - 1);
  }
  const ctx = view.offscreen.getContext('2d');
  if (!view.image) view.image = ctx.createImageData(width, height);
  const out = new Uint32Array(view.image.data.buffer);
  const lut = lookupTable(levels, view.black, view.white, $('log-display').checked);
  for (let i = 0; i < pixels.length; i++) out[i] = lut[pixels[i] < levels ? pixels[i] : levels - 1];
  ctx.putImageData(view.image, 0, 0);

  $('saturated').textContent = counts[levels - 1];
  const size = $('frame-size');
  size.textContent = `frame ${view.sequence} · ${width} × ${height}`;
  size.dataset.width = width;
  size.dataset.height = height;
  size.dataset.sequence = view.sequence;
  drawHistogram(counts, levels);
  showMeasurements();
  scheduleDraw();
}

function scheduleDraw() {
  if (view.drawPending) return;
  view.drawPending = true;
  requestAnimationFrame(() => {
    view.drawPending = false;
    drawView();
  });
}

// The frame at the present zoom and pan, with the drawn line, box and region over it.
function drawView() {
  const canvas = $('frame');
  const { ctx, width, height } = fitCanvas(canvas);
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, width, height);
  if (!view.width) return;
  if (view.fit) fitView();
  showZoom();
  ctx.save();
  ctx.imageSmoothingEnabled = view.zoom < 1;
  ctx.translate(view.panX, view.panY);
  ctx.scale(view.zoom, view.zoom);
  ctx.drawImage(view.offscreen, 0, 0);
  ctx.restore();
  const screen = (x, y) => [view.panX + x * view.zoom, view.panY + y * view.zoom];
  const rect = (r, colour, dash) => {
    const [x0, y0] = screen(Math.min(r.x0, r.x1), Math.min(r.y0, r.y1));
    const [x1, y1] = screen(Math.max(r.x0, r.x1), Math.max(r.y0, r.y1));
    ctx.setLineDash(dash);
    ctx.strokeStyle = colour;
    ctx.lineWidth = 1.5;
    ctx.strokeRect(x0 + 0.5, y0 + 0.5, x1 - x0, y1 - y0);
    ctx.setLineDash([]);
  };
  if (view.box) rect(view.box, COLOURS.box, []);
  if (view.region) {
    rect(view.region, COLOURS.region, [5, 4]);
    ctx.fillStyle = 'rgba(95, 179, 255, 0.12)';
    const r = view.region;
    const [x0, y0] = screen(Math.min(r.x0, r.x1), Math.min(r.y0, r.y1));
    ctx.fillRect(x0, y0, Math.abs(r.x1 - r.x0) * view.zoom, Math.abs(r.y1 - r.y0) * view.zoom);
  }
  if (view.line) {
    const [x0, y0] = screen(view.line.x0 + 0.5, view.line.y0 + 0.5);
    const [x1, y1] = screen(view.line.x1 + 0.5, view.line.y1 + 0.5);
    ctx.strokeStyle = COLOURS.line;
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    ctx.moveTo(x0, y0);
    ctx.lineTo(x1, y1);
    ctx.stroke();
    ctx.fillStyle = COLOURS.line;
    for (const [x, y] of [[x0, y0], [x1, y1]]) ctx.fillRect(x - 2.5, y - 2.5, 5, 5);
  }
}

// The histogram spans the frame's own range of values (a 16-bit axis would squeeze a dark
// frame into one bar); the saturated level is drawn in the warning colour.
function drawHistogram(counts, levels) {
  const { ctx, width: w, height: h } = fitCanvas($('histogram'));
  let low = 0;
  while (low < levels - 1 && counts[low] === 0) low++;
  let high = levels - 1;
  while (high > low && counts[high] === 0) high--;
  low = Math.min(low, view.black);
  high = Math.max(high, view.white, low + 1);
  const bins = new Float64Array(HISTOGRAM_BINS);
  const per = (high - low + 1) / HISTOGRAM_BINS;
  for (let v = low; v <= high; v++) {
    bins[Math.min(HISTOGRAM_BINS - 1, Math.floor((v - low) / per))] += counts[v];
  }
  let top = 1;
  for (const b of bins) top = Math.max(top, Math.log10(1 + b));
  ctx.clearRect(0, 0, w, h);
  const barWidth = w / HISTOGRAM_BINS;
  const x = (value) => ((value - low) / (high - low + 1)) * w;
  ctx.fillStyle = '#7d8b99';
  bins.forEach((b, i) => {
    const bar = (Math.log10(1 + b) / top) * (h - 14);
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
  mark(view.black, COLOURS.accent);
  mark(view.white, COLOURS.target);
  ctx.fillStyle = COLOURS.text;
  ctx.font = '10px system-ui, sans-serif';
  ctx.textAlign = 'left';
  ctx.fillText(String(low), 2, h - 2);
  ctx.textAlign = 'right';
  ctx.fillText(String(high), w - 2, h - 2);
}

// ---- zoom and pan --------------------------------------------------------------------------

function fitView() {
  const box = $('image-box');
  const w = box.clientWidth;
  const h = box.clientHeight;
  if (!view.width || !w || !h) return;
  view.zoom = Math.min(w / view.width, h / view.height);
  view.panX = (w - view.width * view.zoom) / 2;
  view.panY = (h - view.height * view.zoom) / 2;
}

function showZoom() {
  $('zoom-text').textContent = view.fit ? `fit (${Math.round(view.zoom * 100)} %)`
    : `${Math.round(view.zoom * 100)} %`;
}

// Zooms to `zoom` keeping the frame pixel under the box point (x, y) where it is.
function zoomAt(zoom, x, y) {
  const z = Math.min(ZOOM_LIMITS[1], Math.max(ZOOM_LIMITS[0], zoom));
  view.panX = x - (x - view.panX) * (z / view.zoom);
  view.panY = y - (y - view.panY) * (z / view.zoom);
  view.zoom = z;
  view.fit = false;
  showZoom();
  scheduleDraw();
}

function zoomAtCentre(zoom) {
  const box = $('image-box');
  zoomAt(zoom, box.clientWidth / 2, box.clientHeight / 2);
}

// Where the frame is drawn, in client pixels.
function imageRect() {
  const r = $('frame').getBoundingClientRect();
  return {
    left: r.left + view.panX,
    top: r.top + view.panY,
    width: view.width * view.zoom,
    height: view.height * view.zoom,
    scale: view.zoom,
  };
}

// The frame pixel under the mouse (fractions kept), limited to the frame.
function imagePoint(event, clamp = true) {
  const r = imageRect();
  let x = (event.clientX - r.left) / r.scale;
  let y = (event.clientY - r.top) / r.scale;
  if (clamp) {
    x = Math.min(view.width, Math.max(0, x));
    y = Math.min(view.height, Math.max(0, y));
  }
  return { x, y };
}

// ---- drawing on the frame: region, line, box, pan ------------------------------------------

function setTool(tool) {
  view.tool = tool;
  for (const b of document.querySelectorAll('#tools button')) {
    b.classList.toggle('on', b.dataset.tool === tool);
  }
  $('frame').classList.toggle('pan', tool === 'pan');
}

function setUpFrameTools() {
  const canvas = $('frame');
  canvas.addEventListener('mousedown', (event) => {
    if (!view.width) return;
    event.preventDefault();
    const pan = view.tool === 'pan' || event.button === 1;
    view.drag = { tool: pan ? 'pan' : view.tool, from: imagePoint(event),
                  x: event.clientX, y: event.clientY, panX: view.panX, panY: view.panY };
  });
  window.addEventListener('mousemove', (event) => {
    if (view.width && view.pixels) {
      const p = imagePoint(event, false);
      const x = Math.floor(p.x);
      const y = Math.floor(p.y);
      $('cursor').textContent = x >= 0 && y >= 0 && x < view.width && y < view.height
        ? `x ${x} y ${y}: ${view.pixels[y * view.width + x]}` : '';
    }
    const d = view.drag;
    if (!d) return;
    if (d.tool === 'pan') {
      view.fit = false;
      view.panX = d.panX + event.clientX - d.x;
      view.panY = d.panY + event.clientY - d.y;
      showZoom();
    } else {
      const p = imagePoint(event);
      const shape = { x0: d.from.x, y0: d.from.y, x1: p.x, y1: p.y };
      if (d.tool === 'region') view.region = shape;
      if (d.tool === 'line') view.line = wholeLine(shape);
      if (d.tool === 'box') view.box = shape;
      showMeasurements();
    }
    scheduleDraw();
  });
  window.addEventListener('mouseup', async (event) => {
    const d = view.drag;
    if (!d) return;
    view.drag = null;
    if (d.tool === 'pan') return;
    const p = imagePoint(event);
    const shape = { x0: d.from.x, y0: d.from.y, x1: p.x, y1: p.y };
    if (d.tool === 'line') view.line = wholeLine(shape);
    if (d.tool === 'box') {
      view.box = Math.abs(p.x - d.from.x) >= 1 && Math.abs(p.y - d.from.y) >= 1 ? shape : null;
    }
    if (d.tool === 'region') {
      view.region = null;
      await setRegionFromDrawing(shape);
    }
    showMeasurements();
    scheduleDraw();
  });
  canvas.addEventListener('wheel', (event) => {
    if (!view.width) return;
    event.preventDefault();
    const r = canvas.getBoundingClientRect();
    const factor = event.deltaY < 0 ? ZOOM_STEP : 1 / ZOOM_STEP;
    zoomAt(view.zoom * factor, event.clientX - r.left, event.clientY - r.top);
  }, { passive: false });
  canvas.addEventListener('auxclick', (event) => event.preventDefault());
  for (const b of document.querySelectorAll('#tools button')) {
    b.addEventListener('click', () => setTool(b.dataset.tool));
  }
  $('zoom-in').addEventListener('click', () => zoomAtCentre(view.zoom * ZOOM_STEP));
  $('zoom-out').addEventListener('click', () => zoomAtCentre(view.zoom / ZOOM_STEP));
  $('zoom-one').addEventListener('click', () => zoomAtCentre(1));
  $('zoom-fit').addEventListener('click', () => {
    view.fit = true;
    fitView();
    showZoom();
    scheduleDraw();
  });
  new ResizeObserver(() => {
    if (view.fit) fitView();
    showZoom();
    scheduleDraw();
    drawTemperature();
    if (view.counts) drawHistogram(view.counts, view.counts.length);
    showMeasurements();
  }).observe($('image-box'));
}

function wholeLine(s) {
  const clampTo = (v, n) => Math.min(n - 1, Math.max(0, Math.floor(v)));
  return { x0: clampTo(s.x0, view.width), y0: clampTo(s.y0, view.height),
           x1: clampTo(s.x1, view.width), y1: clampTo(s.y1, view.height) };
}

// Image pixels are binned pixels of the present region; the camera takes sensor pixels.
async function setRegionFromDrawing(shape) {
  const x0 = Math.floor(Math.min(shape.x0, shape.x1));
  const y0 = Math.floor(Math.min(shape.y0, shape.y1));
  const w = Math.round(Math.abs(shape.x1 - shape.x0));
  const h = Math.round(Math.abs(shape.y1 - shape.y0));
  if (w < 2 || h < 2 || !view.geometry) return;
  const g = view.geometry;
  const result = await post('/api/region', {
    start_column: g.start_column + x0 * g.horizontal_binning,
    start_row: g.start_row + y0 * g.vertical_binning,
    width: w * g.horizontal_binning,
    height: h * g.vertical_binning,
  });
  showResult($('region-result'), result, `region set: ${w} × ${h} binned pixels`);
  pollState();
}

// ---- measurements: line profile and box statistics -----------------------------------------

function profileOf(line) {
  const n = Math.max(Math.abs(line.x1 - line.x0), Math.abs(line.y1 - line.y0)) + 1;
  const values = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const t = n === 1 ? 0 : i / (n - 1);
    const x = Math.round(line.x0 + t * (line.x1 - line.x0));
    const y = Math.round(line.y0 + t * (line.y1 - line.y0));
    values[i] = view.pixels[y * view.width + x];
  }
  return values;
}

function boxStats(box) {
  const x0 = Math.max(0, Math.floor(Math.min(box.x0, box.x1)));
  const y0 = Math.max(0, Math.floor(Math.min(box.y0, box.y1)));
  const x1 = Math.min(view.width, Math.ceil(Math.max(box.x0, box.x1)));
  const y1 = Math.min(view.height, Math.ceil(Math.max(box.y0, box.y1)));
  let n = 0, sum = 0, squares = 0, min = Infinity, max = -Infinity;
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const v = view.pixels[y * view.width + x];
      n++;
      sum += v;
      squares += v * v;
      if (v < min) min = v;
      if (v > max) max = v;
    }
  }
  const mean = n ? sum / n : 0;
  return { width: x1 - x0, height: y1 - y0, n, mean,
           std: n ? Math.sqrt(Math.max(0, squares / n - mean * mean)) : 0, min, max };
}

function showMeasurements() {
  const stats = $('box-stats');
  if (view.box && view.pixels) {
    const s = boxStats(view.box);
    stats.textContent = `${s.width} × ${s.height} px · mean ${shortNumber(s.mean)} · ` +
      `σ ${shortNumber(s.std)} · min ${s.min} · max ${s.max}`;
    Object.assign(stats.dataset, { n: s.n, mean: s.mean, std: s.std, min: s.min, max: s.max });
    stats.className = 'stats';
  } else {
    stats.textContent = 'no box drawn';
    stats.className = 'stats dim';
    for (const k of ['n', 'mean', 'std', 'min', 'max']) delete stats.dataset[k];
  }
  drawProfile();
}

function drawProfile() {
  const canvas = $('profile');
  const { ctx, width: w, height: h } = fitCanvas(canvas);
  ctx.clearRect(0, 0, w, h);
  ctx.fillStyle = COLOURS.text;
  ctx.font = '10px system-ui, sans-serif';
  if (!view.line || !view.pixels) {
    delete canvas.dataset.samples;
    ctx.fillText('no line drawn', 6, 14);
    return;
  }
  const values = profileOf(view.line);
  let low = Infinity, high = -Infinity;
  for (const v of values) { low = Math.min(low, v); high = Math.max(high, v); }
  if (high === low) high = low + 1;
  canvas.dataset.samples = values.length;
  canvas.dataset.first = values[0];
  canvas.dataset.last = values[values.length - 1];
  const left = 4, bottom = h - 12;
  const x = (i) => left + (values.length === 1 ? 0 : i / (values.length - 1)) * (w - left - 4);
  const y = (v) => 4 + (1 - (v - low) / (high - low)) * (bottom - 8);
  ctx.strokeStyle = COLOURS.line;
  ctx.lineWidth = 1.2;
  ctx.beginPath();
  values.forEach((v, i) => (i ? ctx.lineTo(x(i), y(v)) : ctx.moveTo(x(i), y(v))));
  ctx.stroke();
  ctx.textAlign = 'left';
  ctx.fillText(`${low} – ${high}`, left, h - 2);
  ctx.textAlign = 'right';
  ctx.fillText(`${values.length} px`, w - 2, h - 2);
}

// ---- settings panel, built from the plug-in's own parameter list ----------------------------

function groupOf(name) {
  for (const g of GROUPS) {
    for (const [n, label, hint] of g.params) if (n === name) return { group: g, label, hint };
  }
  return { group: GROUPS.find((g) => g.rest), label: name };
}

async function setParam(name, value, messageElement) {
  const result = await post('/api/param', { name, value });
  const param = view.params.get(name);
  const unit = param && param.unit ? ` ${UNITS_SHOWN[param.unit] || param.unit}` : '';
  showResult(messageElement || $(`message-${name}`), result,
             name.startsWith('do_') ? '✓ done' : `✓ reads back ${result.text ?? ''}${unit}`);
  // The field shows the camera's value again, also after a refusal.
  const control = $(`param-${name}`);
  const now = result.text ?? (param && param.text);
  if (control && control.tagName !== 'BUTTON' && control.value === String(value) &&
      now !== undefined) {
    control.value = now;
  }
  pollParams();
  pollState();
  return result;
}

function controlFor(param) {
  const name = param.name;
  if (param.access === 'ro') {
    const value = document.createElement('span');
    value.className = 'readback';
    value.id = `readback-${name}`;
    return value;
  }
  if (param.access === 'wo') {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = groupOf(name).label;
    const value = param.values && param.values.length ? param.values[0] : 1;
    button.addEventListener('click', () => setParam(name, value));
    return button;
  }
  if (param.values_text && param.values_text.length) {
    const select = document.createElement('select');
    for (const text of param.values_text) {
      const option = document.createElement('option');
      option.textContent = text;
      option.value = text;
      select.append(option);
    }
    select.value = param.text ?? '';
    select.addEventListener('change', () => setParam(name, select.value));
    return select;
  }
  const input = document.createElement('input');
  input.type = 'text';
  input.value = param.text ?? '';
  input.title = 'Enter sets the value';
  input.spellcheck = false;
  const send = () => {
    if (input.value === input.dataset.sent) return;
    input.dataset.sent = input.value;
    setParam(name, input.value);
  };
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') send();
    else delete input.dataset.sent;
  });
  input.addEventListener('change', () => {
    if (input.value !== (view.params.get(name) || {}).text) send();
  });
  return input;
}

function rowFor(param) {
  const row = document.createElement('tr');
  row.className = param.access;
  row.dataset.param = param.name;
  const label = document.createElement('td');
  label.className = 'label';
  const { label: text } = groupOf(param.name);
  label.textContent = param.access === 'wo' ? '' : text;
  const raw = document.createElement('span');
  raw.className = 'raw';
  raw.textContent = param.name;
  label.append(raw);
  if (param.description) label.title = param.description;
  const cell = document.createElement('td');
  cell.className = 'control';
  const control = controlFor(param);
  if (!control.id) control.id = `param-${param.name}`;
  cell.append(control);
  if (param.unit) {
    const unit = document.createElement('span');
    unit.className = 'unit';
    unit.textContent = UNITS_SHOWN[param.unit] || param.unit;
    cell.append(unit);
  }
  if (param.access === 'rw' && !(param.values && param.values.length)) {
    const range = document.createElement('span');
    range.className = 'range';
    range.id = `range-${param.name}`;
    cell.append(range);
  }
  const message = document.createElement('div');
  message.className = 'message';
  message.id = `message-${param.name}`;
  cell.append(message);
  row.append(label, cell);
  return row;
}

function buildParams(params) {
  const root = $('groups');
  const keep = new Map([...root.querySelectorAll('details')].map((d) => [d.dataset.group, d.open]));
  root.textContent = '';
  const bodies = new Map();
  for (const g of GROUPS) {
    const details = document.createElement('details');
    details.className = 'group';
    details.dataset.group = g.title;
    details.open = keep.has(g.title) ? keep.get(g.title) : g.open;
    const summary = document.createElement('summary');
    summary.textContent = g.title;
    const body = document.createElement('div');
    body.className = 'body';
    if (g.extra) body.append($(g.extra).content.cloneNode(true));
    const table = document.createElement('table');
    table.className = 'params';
    table.append(document.createElement('tbody'));
    body.append(table);
    details.append(summary, body);
    root.append(details);
    bodies.set(g, table.tBodies[0]);
  }
  const byName = new Map(params.map((p) => [p.name, p]));
  for (const g of GROUPS) {
    const names = g.params.map(([n]) => n).filter((n) => byName.has(n));
    if (g.rest) {
      for (const p of params) {
        if (groupOf(p.name).group === g && !names.includes(p.name)) names.push(p.name);
      }
    }
    for (const name of names) {
      if (!NOT_LISTED.has(name)) bodies.get(g).append(rowFor(byName.get(name)));
    }
    if (!bodies.get(g).rows.length && !g.extra) bodies.get(g).closest('details').hidden = true;
  }
  setUpRegionControls();
}

function updateParams(params) {
  const names = params
    .map((p) => `${p.name}:${p.access}:${(p.values_text || []).join('|')}`).join(',');
  if (names !== view.paramNames) {
    buildParams(params);
    view.paramNames = names;
  }
  view.params = new Map(params.map((p) => [p.name, p]));
  for (const param of params) {
    const failed = param.read && !param.read.ok;
    const readback = $(`readback-${param.name}`);
    if (readback) {
      readback.textContent = (param.text ?? '') + (failed ? ` (${describe(param.read)})` : '');
      readback.classList.toggle('stale', Boolean(failed));
    }
    // A field being edited keeps what the user typed; every other control shows the camera.
    const control = $(`param-${param.name}`);
    if (control && control !== document.activeElement && param.access === 'rw' &&
        (control.tagName === 'INPUT' || control.tagName === 'SELECT')) {
      control.value = param.text ?? '';
      control.classList.toggle('stale', Boolean(failed));
      control.title = failed ? describe(param.read) : '';
    }
    const range = $(`range-${param.name}`);
    if (range) range.textContent = param.allowed_text || groupOf(param.name).hint || '';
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

// ---- region group ---------------------------------------------------------------------------

function setUpRegionControls() {
  $('binning').addEventListener('change', async () => {
    const factor = Number($('binning').value);
    const result = await post('/api/binning', { value: factor });
    showResult($('region-result'), result, `binning ${factor}`);
    pollState();
    pollParams();
  });
  $('full-sensor').addEventListener('click', async () => {
    const result = await post('/api/region', { full: true });
    showResult($('region-result'), result, 'full sensor');
    pollState();
  });
  for (const id of ['crop-width', 'crop-height', 'crop-binning']) {
    $(id).addEventListener('input', () => { $(id).dataset.edited = 'true'; });
  }
  $('crop-mode').addEventListener('change', () => setCrop($('crop-mode').checked));
  $('crop-apply').addEventListener('click', () => setCrop(true));
  for (const id of ['crop-width', 'crop-height']) {
    $(id).addEventListener('keydown', (event) => { if (event.key === 'Enter') setCrop(true); });
  }
  if (view.geometry) showGeometry(view.geometry);
}

// Crop mode on with the image and binning in the fields, or off; the answer shows what the
// camera reads back, frame transfer included.
async function setCrop(on) {
  const body = { on };
  if (on) {
    for (const [field, id] of [['width', 'crop-width'], ['height', 'crop-height'],
                               ['binning', 'crop-binning']]) {
      const n = Number($(id).value);
      if (Number.isInteger(n) && n > 0) body[field] = n;
    }
  }
  $('crop-result').className = 'message';
  $('crop-result').textContent = on ? 'switching crop mode on…' : 'switching crop mode off…';
  const result = await post('/api/crop', body);
  for (const id of ['crop-width', 'crop-height', 'crop-binning']) delete $(id).dataset.edited;
  const g = result.geometry;
  const c = result.kinetic_cycle;
  const cycle = c > 0 ? `; kinetic cycle ${cycleText(c)} (${shortNumber(1 / c)} fps)` : '';
  showResult($('crop-result'), result, result.crop_mode === 'on' && g
    ? `✓ crop mode on: ${g.image_width} × ${g.image_height} at binning ` +
      `${g.horizontal_binning} × ${g.vertical_binning}; frame transfer ${result.frame_transfer}` +
      cycle
    : `✓ crop mode off; frame transfer stays ${result.frame_transfer}${cycle}`);
  pollState();
  pollParams();
}

// The crop controls follow the camera, except fields the user is editing.
function showCrop(s) {
  if (!$('crop-mode')) return;
  const g = s.geometry;
  const v = s.values;
  const on = v.crop_mode === 'on';
  $('crop-mode').checked = on;
  const fill = (id, value) => {
    const field = $(id);
    if (field !== document.activeElement && !field.dataset.edited) field.value = String(value);
  };
  const select = $('crop-binning');
  const values = (g.binning_values || []).map(String);
  if (!values.includes(String(g.horizontal_binning))) values.push(String(g.horizontal_binning));
  if ([...select.options].map((o) => o.value).join() !== values.join()) {
    select.textContent = '';
    for (const b of values) select.append(new Option(b, b));
  }
  fill('crop-width', g.image_width);
  fill('crop-height', g.image_height);
  fill('crop-binning', g.horizontal_binning);
  const transfer = v.frame_transfer ?? '?';
  $('crop-text').textContent = on
    ? `on: only ${g.image_width} × ${g.image_height} at binning ${g.horizontal_binning} × ` +
      `${g.vertical_binning} is read, from the sensor's corner; frame transfer ${transfer} ` +
      '(switched on with the crop)'
    : 'off. Crop mode reads only this image, from the sensor\'s corner, far faster, and ' +
      `switches frame transfer on (now ${transfer}).`;
}

function showGeometry(g) {
  view.geometry = g;
  const text = $('region-text');
  if (!text) return;
  const crop = view.state && view.state.crop;
  text.textContent = (crop
    ? `crop ${g.image_width} × ${g.image_height} from the sensor's corner, `
    : `image ${g.image_width} × ${g.image_height} at column ${g.start_column} row ` +
      `${g.start_row}, `) +
    `binning ${g.horizontal_binning} × ${g.vertical_binning}, ` +
    `sensor ${g.sensor_width} × ${g.sensor_height}`;
  const select = $('binning');
  const values = (g.binning_values || []).map(String);
  if (!values.includes(String(g.horizontal_binning))) values.push(String(g.horizontal_binning));
  if ([...select.options].map((o) => o.value).join() !== values.join()) {
    select.textContent = '';
    for (const v of values) {
      const option = document.createElement('option');
      option.textContent = v;
      option.value = v;
      select.append(option);
    }
  }
  // The camera's binning, also after a refused change.
  if (select !== document.activeElement) select.value = String(g.horizontal_binning);
}

// ---- state: the state line, banners, recording ----------------------------------------------

function activityOf(s) {
  if (s.error) return ['retrying', 'grab failed, retrying'];
  if (s.recording && s.recording.running) return ['recording', 'recording'];
  if (!s.acquiring) return ['paused', 'paused'];
  return ['acquiring', s.mode === 'stream' ? 'streaming' : 'single scans'];
}

function temperatureClass(status) {
  if (!status) return '';
  if (/stabili[sz]ed/i.test(status) && !/not/i.test(status)) return 'stable';
  if (/off/i.test(status)) return 'off';
  return 'changing';
}

function showStateLine(s) {
  const [kind, text] = activityOf(s);
  const pill = $('activity');
  pill.textContent = text;
  pill.className = `pill ${kind}`;
  pill.dataset.kind = kind;
  $('camera-fps').textContent = s.camera_fps.toFixed(1);
  $('max-fps').textContent = s.max_fps > 0 ? s.max_fps.toFixed(1) : '?';
  $('kinetic-cycle').textContent = cycleText(s.exposure.cycle);
  const r = s.rate;
  const clock = r.time_scale === 1 ? ''
    : r.time_scale > 0 ? ` The simulated camera's clock runs ${r.time_scale} times as fast as ` +
      'this one: the rate is per second of its clock, as its cycle is.'
    : ' The simulated camera runs without time: the rate is per second of this clock.';
  $('rate-item').title = `the camera acquired ${r.frames} frames in the last ` +
    `${r.seconds.toFixed(1)} s of this run (whatever this page draws of them); its kinetic ` +
    `cycle allows at most 1 / cycle frames a second.${clock}`;
  $('crop-state').hidden = !s.crop;
  const g = s.geometry;
  $('crop-size').textContent = s.crop ? `${g.image_width} × ${g.image_height}` : '';
  const v = s.values;
  for (const [id, name] of [['count-delivered', 'frames_delivered'],
                            ['count-skipped', 'frames_skipped'], ['count-lost', 'frames_lost']]) {
    $(id).textContent = v[name] ?? '?';
  }
  $('count-lost').className = v.frames_lost > 0 ? 'bad' : '';
  $('counts').title = `the camera took ${v.frames_acquired ?? '?'} frames since the open; ` +
    `${v.frames_delivered ?? '?'} delivered, ${v.frames_skipped ?? '?'} skipped, ` +
    `${v.frames_lost ?? '?'} lost`;
  $('state-temperature').textContent = s.texts.temperature ?? '?';
  // "Temperature not reached" reads "not reached" beside the temperature.
  $('state-temperature-status').textContent =
    (v.temperature_status ?? '').replace(/^Temperature /, '');
  $('temperature-state').title = v.temperature_status ?? '';
  $('temperature-state').className = `item ${temperatureClass(v.temperature_status)}`;
  for (const [id, mode] of [['mode-single', 'single'], ['mode-stream', 'stream']]) {
    $(id).classList.toggle('on', s.mode === mode);
  }
  $('mode-switch').hidden = !s.stream_offered;
  $('live-toggle').textContent = s.live ? 'Pause' : 'Live';
  $('live-toggle').dataset.live = s.live;
  const e = s.exposure;
  view.exposure = s.acquiring && e.seconds >= EXPOSURE_BAR_SECONDS ? e : null;
  if (view.exposure) view.exposureBase = performance.now() - e.elapsed * 1000;
  showExposure();
}

// The bar runs between polls on the page's own clock.
function showExposure() {
  const e = view.exposure;
  $('exposure-box').hidden = !e;
  if (!e) return;
  const elapsed = (performance.now() - view.exposureBase) / 1000;
  const fraction = Math.min(1, elapsed / e.seconds);
  $('exposure-fill').style.width = `${fraction * 100}%`;
  $('exposure-text').textContent = elapsed < e.seconds
    ? `${(e.seconds - elapsed).toFixed(1)} s left of ${shortNumber(e.seconds)} s`
    : 'reading out';
}

function exposureLoop() {
  if (view.exposure) showExposure();
  requestAnimationFrame(exposureLoop);
}

function showRecording(s) {
  const r = s.recording;
  const running = Boolean(r && r.running);
  const name = r ? r.place.split('/').pop() : '';
  $('record-stop').disabled = !running;
  $('record-button').disabled = running;
  $('snap-button').disabled = running;
  $('record-banner').hidden = !running;
  if (r) {
    $('record-progress').max = r.total;
    $('record-progress').value = r.done;
    const rate = r.fps > 0 ? ` · ${r.fps.toFixed(1)} fps` : '';
    const left = running && r.seconds_left !== undefined && r.seconds_left !== null
      ? ` · ${clock(r.seconds_left)} left` : '';
    const losses = r.skipped || r.lost ? ` · skipped ${r.skipped} · lost ${r.lost}` : '';
    const progress = `${r.done} of ${r.total} frames${rate}${left}${losses}`;
    $('record-banner-text').textContent =
      `${r.kind === 'snap' ? 'Snap' : 'Recording'} ${name} (${r.format}): ${progress}`;
    let text = `${name}: ${progress} (${r.format}) → ${r.place}`;
    if (r.error) text += ` — stopped: ${r.error}`;
    else if (r.stopped) text += ' — stopped, files complete';
    else if (!running) text += ' — done';
    $('record-text').textContent = text;
    $('record-text').className = 'note ' + (r.error ? 'bad' : '');
  }
  $('lock-note').hidden = !s.locked;
  $('lock-note').textContent = s.locked ? `Settings are locked: ${s.locked}.` : '';
  $('panel').classList.toggle('locked', Boolean(s.locked));
  const list = $('files');
  $('files-count').textContent = s.files.length;
  if (list.childElementCount !== s.files.length) {
    list.textContent = '';
    for (const f of s.files.slice().reverse()) {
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
    view.state = s;
    showStateLine(s);
    showBanner(s.error ? `Grab failed: ${describe(s.error)} (${s.error.in_a_row} in a row; ` +
      'the live view retries)' : '');
    showGeometry(s.geometry);
    showCrop(s);
    showRecording(s);
  } catch (e) {
    showBanner(`No answer from emccd-acq live: is it still running?`);
    $('activity').textContent = 'no answer';
    $('activity').className = 'pill gone';
    view.exposure = null;
    showExposure();
  }
  $('display-fps').textContent = displayRate().toFixed(1);
}

function every(ms, poll) {
  const run = async () => {
    await poll();
    setTimeout(run, ms);
  };
  run();
}

// ---- temperature plot ------------------------------------------------------------------------

let temperatures = [];

async function pollTemperature() {
  try {
    temperatures = (await (await fetch('/api/temperature', { cache: 'no-store' })).json()).samples;
  } catch (e) {
    return;
  }
  drawTemperature();
}

// The sensor temperature over the chosen minutes (or since the first reading, when that is
// more recent), the target as a dashed line.
function drawTemperature() {
  const canvas = $('temperature-plot');
  const { ctx, width: w, height: h } = fitCanvas(canvas);
  ctx.clearRect(0, 0, w, h);
  ctx.font = '10px system-ui, sans-serif';
  ctx.fillStyle = COLOURS.text;
  const chosen = Number($('temperature-window').value);
  const shown = temperatures.filter((s) => s[0] >= -chosen);
  canvas.dataset.samples = shown.length;
  canvas.dataset.target = shown.length ? shown[shown.length - 1][2] ?? '' : '';
  if (!shown.length) {
    ctx.fillText('no reading yet', 6, 14);
    return;
  }
  const span = Math.min(chosen, Math.max(60, Math.ceil(-shown[0][0] / 60) * 60));
  let low = Infinity, high = -Infinity;
  // A null target: this run set none, so no line is drawn for it.
  for (const [, t, target] of shown) {
    const values = target === null ? [t] : [t, target];
    low = Math.min(low, ...values);
    high = Math.max(high, ...values);
  }
  low = Math.floor(low - 1);
  high = Math.ceil(high + 1);
  const left = 30, bottom = h - 12;
  const x = (age) => left + (1 + age / span) * (w - left - 4);
  const y = (t) => 4 + (1 - (t - low) / (high - low)) * (bottom - 8);
  ctx.strokeStyle = COLOURS.grid;
  ctx.beginPath();
  ctx.moveTo(left, y(low));
  ctx.lineTo(w - 4, y(low));
  ctx.stroke();
  const trace = (index, colour, dash) => {
    ctx.strokeStyle = colour;
    ctx.setLineDash(dash);
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    let drawing = false;
    shown.forEach(([age, ...values]) => {
      const value = values[index - 1];
      if (value === null) {
        drawing = false;
        return;
      }
      if (drawing) ctx.lineTo(x(age), y(value));
      else ctx.moveTo(x(age), y(value));
      drawing = true;
    });
    if (shown.length === 1 && shown[0][index] !== null) ctx.lineTo(x(0), y(shown[0][index]));
    ctx.stroke();
    ctx.setLineDash([]);
  };
  trace(2, COLOURS.target, [5, 4]);
  trace(1, COLOURS.accent, []);
  const last = shown[shown.length - 1];
  $('temperature-sensor').textContent = `${last[1]} °C`;
  $('temperature-target').textContent =
    last[2] === null ? 'not set (camera default)' : `${last[2]} °C`;
  ctx.textAlign = 'right';
  ctx.fillText(`${high} °C`, left - 3, 12);
  ctx.fillText(`${low}`, left - 3, bottom);
  ctx.textAlign = 'left';
  ctx.fillText(`−${span / 60} min`, left, h - 1);
  ctx.textAlign = 'right';
  ctx.fillText('now', w - 4, h - 1);
}

// ---- controls --------------------------------------------------------------------------------

function setUpControls() {
  $('live-toggle').addEventListener('click', async () => {
    const result = await post('/api/live', { on: $('live-toggle').dataset.live !== 'true' });
    if (!result.ok) showBanner(describe(result));
    pollState();
  });
  for (const [id, mode] of [['mode-single', 'single'], ['mode-stream', 'stream']]) {
    $(id).addEventListener('click', async () => {
      const result = await post('/api/mode', { mode });
      showResult($('message-acquisition_mode'), result,
                 mode === 'stream' ? '✓ streaming (run till abort)' : '✓ single scans');
      pollState();
      pollParams();
    });
  }
  const record = async (path, body) => {
    // A recording takes the frame now exposing, which may take a while to come.
    $('record-result').className = 'message';
    $('record-result').textContent =
      path.endsWith('/stop') ? '' : 'waiting for the exposure in progress…';
    const result = await post(path, body);
    showResult($('record-result'), result, '');
    pollState();
  };
  $('record-button').addEventListener('click', () => record('/api/record', {
    count: Number($('record-count').value), format: $('record-format').value }));
  $('snap-button').addEventListener('click', () => record('/api/snap', {
    format: $('record-format').value }));
  for (const id of ['record-stop', 'record-banner-stop']) {
    $(id).addEventListener('click', () => record('/api/record/stop', {}));
  }
  for (const id of ['black', 'white']) {
    $(id).addEventListener('input', () => {
      $('auto-contrast').checked = false;
      renderFrame();
    });
  }
  $('auto-contrast').addEventListener('change', renderFrame);
  $('log-display').addEventListener('change', renderFrame);
  $('temperature-window').addEventListener('change', drawTemperature);
}

setUpControls();
setUpFrameTools();
setTool('box');
showZoom();
showMeasurements();
every(PARAMS_POLL_MS, pollParams);
every(STATE_POLL_MS, pollState);
every(TEMPERATURE_POLL_MS, pollTemperature);
requestAnimationFrame(exposureLoop);
frameLoop();
