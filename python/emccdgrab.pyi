# Type hints of the emccdgrab module (built from python/Module.cpp).
from collections.abc import Iterable, Iterator, Mapping, MutableMapping
from os import PathLike
from types import TracebackType
from typing import Any, Literal, TypedDict

import numpy as np
import numpy.typing as npt

__version__: str

Value = int | float | str
Mode = Literal["sync", "async", "stream"]
Format = Literal["tiff", "ome-tiff", "fits"]

class Error(Exception):
    """A failure of the camera or the plug-in."""

    status: int | None
    meaning: str | None
    messages: list[str]

class OpenError(Error): ...

class ParamError(Error):
    name: str
    value: Any
    allowed: str

class GrabError(Error):
    frame: int
    summary: RecordSummary

class ReadBackWarning(UserWarning): ...

class FrameRecord:
    index: int
    status: int
    time: float
    time_end: float
    run_s: float
    run_s_end: float
    grab_ms: float
    width: int
    height: int
    camera_frame_index: int | None
    acquired: int | None
    delivered: int | None
    skipped: int | None
    lost: int | None
    kinetic_cycle_s: float | None
    def asdict(self) -> dict[str, Any]: ...

class Frame:
    pixels: npt.NDArray[np.uint16]
    record: FrameRecord
    def __array__(self, dtype: Any = None, copy: Any = None) -> np.ndarray: ...

class ParamInfo:
    name: str
    access: Literal["rw", "ro", "wo"]
    value: Value | list[Value] | None
    status: int | None
    unit: str
    values: list[Value] | None
    range: tuple[float, float | None] | None
    note: str
    description: str | None

class Params(MutableMapping[str, Any]):
    def __getitem__(self, name: str) -> Value | list[Value]: ...
    def __setitem__(self, name: str, value: Value | bool) -> None: ...
    def __delitem__(self, name: str) -> None: ...
    def __iter__(self) -> Iterator[str]: ...
    def __len__(self) -> int: ...
    def __contains__(self, name: object) -> bool: ...
    def keys(self) -> list[str]: ...  # type: ignore[override]
    def values(self) -> list[Value | list[Value]]: ...  # type: ignore[override]
    def items(self) -> list[tuple[str, Value | list[Value]]]: ...  # type: ignore[override]
    def get(self, name: str, default: Any = None) -> Any: ...  # type: ignore[override]
    def update(  # type: ignore[override]
        self,
        other: Mapping[str, Value | bool] | Iterable[tuple[str, Value | bool]] | None = None,
        **settings: Value | bool,
    ) -> None: ...
    def info(self, name: str) -> ParamInfo: ...

class Stream(Iterator[Frame]):
    def __iter__(self) -> Stream: ...
    def __next__(self) -> Frame: ...
    def close(self) -> None: ...
    def __enter__(self) -> Stream: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        tb: TracebackType | None,
    ) -> bool: ...

class RecordSummary(TypedDict):
    path: str
    frames: int
    written: str
    attempted: int
    failed: int
    failures: dict[int, int]
    seconds: float
    rate_fps: float
    camera: dict[str, Any]

class Camera:
    @property
    def closed(self) -> bool: ...
    @property
    def params(self) -> Params: ...
    @property
    def shape(self) -> tuple[int, int]: ...
    def close(self) -> None: ...
    def info(self) -> dict[str, Any]: ...
    def grab(
        self, n: int | None = None, *, mode: Mode = "sync", max_delay: float = 5000.0
    ) -> npt.NDArray[np.uint16]: ...
    def stream(
        self, n: int | None = None, *, mode: Mode = "stream", max_delay: float = 5000.0
    ) -> Stream: ...
    def record(
        self,
        path: str | PathLike[str],
        n: int,
        *,
        format: Format = "ome-tiff",
        stack: bool | None = None,
        mode: Mode = "sync",
        max_delay: float = 5000.0,
        pixel_size_um: float | None = None,
        overwrite: bool = False,
        max_failures: int = 3,
    ) -> RecordSummary: ...
    def __enter__(self) -> Camera: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        tb: TracebackType | None,
    ) -> bool: ...

def open(
    camera: str | None = None,
    plugin: str = "emccdgrab",
    *,
    time_scale: float | None = None,
    pattern: bool = False,
    seed: int | None = None,
    trace: bool = False,
    resolution: int | None = None,
    horizontal_resolution: int | None = None,
    vertical_resolution: int | None = None,
    image_width: int | None = None,
    image_height: int | None = None,
    start_column: int | None = None,
    start_row: int | None = None,
    external_trigger: bool = False,
    device: str | None = None,
) -> Camera: ...
