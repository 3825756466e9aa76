"""--recording: where each section of the plan really starts and ends in a recorded narration.

The recording is decoded by PyAV (FFmpeg's decoders: WAV, FLAC, MP3, M4A/AAC,
...) to 16 kHz mono.  The plan's own text is then aligned to it, not a free
transcript: Whisper (a hub name or a local folder) reads the audio window by
window, each window ending in a pause where one falls in its last seconds, and
its decoder is forced through the script's own tokens from the first word not
yet placed.  Where the window's speech ends in the text is where the decoder,
so forced, most expects the end of the transcript; the tokens up to there are
placed on the window's audio by dynamic time warping over the cross-attention
of the model's alignment heads (the rows of the positions that predict each
token, normalised per audio frame and median-filtered along time, as
Whisper's own word timestamps are made).

The word times are then settled on the sound: each section boundary moves
to the nearest pause (a run of quiet 10 ms frames) within `SNAP_SECONDS` of
where the alignment put it, the longer pause winning among near ones.  A
section's recorded start is where its voice begins; its end is where its
voice stops plus the pause that closes it (`tail_weight`: what the plan times
for its last marks, one more sentence end after a closing quotation or
bracket) at the narrator's tempo, which the silences after the sections may
shorten (`closing_pauses`), never past the next section's start: the
section's own closing pause is part of it, as in the plan, while the rest of
a longer silence is the pause between sections.  Sections after the
recording's last aligned word are "not reached"; a section whose words run
out within the recording is "partial".

How much of the script the recording holds is judged from the forced
decoding itself: a word is heard when the model gives its tokens at least
`HEARD_LOGPROB` nats on average.  When less than `MIN_FOUND_SHARE` of the
words reached is heard, the recording is taken for one of another script
and refused, naming the share found, instead of a confident wrong timeline.

The narrator's rate is fitted from the recorded sections: the speech of a
section (start to voice end) against its syllables and inner pauses, by
least squares, and each kind of pause after a section from the silences
between sections.  The libraries (torch, transformers, PyAV, numpy) are the
`align` extra, imported only when a recording is given.
"""

from __future__ import annotations

import importlib
import math
import os
import stat
import sys
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field, replace
from decimal import ROUND_HALF_UP, Decimal
from typing import TYPE_CHECKING, Any

from app.planning import text as planning
from app.planning.textplan.core import UsageError

if TYPE_CHECKING:
    import numpy as np

    from app.planning.textplan.core import Plan

# The default model: see the README ("A recording") for why this one.
DEFAULT_ASR_MODEL = "openai/whisper-base"
ALIGN_EXTRA = "pip install 'app-planning-text[align]'"
AUDIO_SUFFIXES = (".wav", ".flac", ".mp3", ".m4a", ".aac", ".ogg", ".opus")

SAMPLE_RATE = 16_000
# Whisper hears 30 s at a time, in encoder frames of 20 ms.
WINDOW_SECONDS = 30.0
ENCODER_FRAME_SECONDS = 0.02
# A window ends at the longest pause in its last this many seconds.
WINDOW_CUT_SECONDS = 8.0
# The decoder's room: the text of one window is at most this many tokens.
MAX_WINDOW_TOKENS = 440
MEDIAN_FRAMES = 7
EXTENT_LOOKAHEAD = 3
# A window starts this long before the voice that it aligns first.
LEAD_SECONDS = 0.1

# The sound: frames of 10 ms; a frame is quiet below the louder of these two levels; a pause
# is at least MIN_PAUSE_SECONDS of quiet frames.
ENERGY_FRAME_SECONDS = 0.01
QUIET_BELOW_SPEECH_DB = 35.0
QUIET_ABOVE_FLOOR_DB = 15.0
MIN_PAUSE_SECONDS = 0.05
# A recording whose loudest speech (its 95th percentile frame) is below this is silent.
SILENT_DB = -60.0

# A boundary moves to a pause ending within this of where the alignment put it; among such
# pauses PAUSE_WEIGHT seconds of pause (up to PAUSE_CAP) outweigh each second nearer: the
# pause after a sentence is longer than one at a comma, and the alignment may lag by a word.
SNAP_SECONDS = 1.5
PAUSE_WEIGHT = 1.5
PAUSE_CAP = 0.6
# How far the alignment's word times are trusted to order a boundary and the words around it.
WORD_SLACK_SECONDS = 0.3
# A section keeps at least this much voice between its boundaries, or its placing pays this.
MIN_SECTION_VOICE_SECONDS = 0.15
SQUEEZE_COST = 10.0

HEARD_LOGPROB = -4.0
MIN_FOUND_SHARE = 0.5

RECORDED = "recorded"
PARTIAL = "partial"
NOT_REACHED = "notReached"

_HUNDREDTH = Decimal("0.01")
_SPECIAL = ("<|startoftranscript|>", "<|vi|>", "<|transcribe|>", "<|notimestamps|>")
_END = "<|endoftext|>"
# An --asr-model that starts so names a folder, never a hub model.
_PATH_STARTS = ("/", "./", "../", "~")


def _seconds(value: float) -> Decimal:
    return Decimal(repr(float(value))).quantize(_HUNDREDTH, rounding=ROUND_HALF_UP)


def _library(name: str) -> Any:
    """An optional library, imported by name (its types are not this module's concern)."""
    return importlib.import_module(name)


def require_align() -> tuple[Any, Any, Any, Any]:
    """numpy, torch, transformers and av, or a UsageError saying how to get them."""
    try:
        av = _library("av")
        numpy = _library("numpy")
        torch = _library("torch")
        transformers = _library("transformers")
    except ImportError as error:
        raise UsageError(
            f"--recording needs {error.name or 'the alignment libraries'}, which is not installed "
            f"({ALIGN_EXTRA}; the README says how to take torch's CPU build first)"
        ) from None
    return numpy, torch, transformers, av


# -- the audio ------------------------------------------------------------------------------


def read_audio(path: str) -> np.ndarray:
    """The recording at `path` as 16 kHz mono float32 samples (PyAV decodes it)."""
    import numpy as np

    av = _library("av")
    try:
        container = av.open(path)
    except (FileNotFoundError, PermissionError, IsADirectoryError) as error:
        raise UsageError(f"cannot read {path}: {error.strerror or error}") from None
    except (av.error.FFmpegError, OSError, UnicodeDecodeError) as error:
        raise UsageError(f"{path} is not a recording that can be read: {_av_reason(error)}") from None
    try:
        with container:
            if not container.streams.audio:
                raise UsageError(f"{path} holds no audio")
            resampler = av.AudioResampler(format="flt", layout="mono", rate=SAMPLE_RATE)
            chunks: list[np.ndarray] = []
            for frame in container.decode(audio=0):
                chunks.extend(f.to_ndarray().reshape(-1) for f in resampler.resample(frame))
            chunks.extend(f.to_ndarray().reshape(-1) for f in resampler.resample(None))
    except av.error.FFmpegError as error:
        raise UsageError(f"{path} is not a recording that can be read: {_av_reason(error)}") from None
    if not chunks:
        raise UsageError(f"{path} holds no audio")
    return np.concatenate(chunks).astype(np.float32, copy=False)


def _av_reason(error: BaseException) -> str:
    reason = getattr(error, "strerror", None) or str(error)
    return reason.rstrip(".").lower() if reason else type(error).__name__


@dataclass(frozen=True)
class Pause:
    start: float
    end: float

    @property
    def length(self) -> float:
        return self.end - self.start


@dataclass(frozen=True)
class Sound:
    """The recording's loudness in 10 ms frames and its pauses (leading and trailing quiet
    included, each possibly empty)."""

    seconds: float
    pauses: tuple[Pause, ...]
    voice_start: float
    voice_end: float


def analyse_sound(samples: np.ndarray) -> Sound | None:
    """The pauses of `samples`, or None when nothing in it is loud enough to be speech."""
    import numpy as np

    hop = int(SAMPLE_RATE * ENERGY_FRAME_SECONDS)
    count = len(samples) // hop
    seconds = len(samples) / SAMPLE_RATE
    if count == 0:
        return None
    frames = samples[: count * hop].astype(np.float64).reshape(count, hop)
    level = 10 * np.log10(np.mean(frames * frames, axis=1) + 1e-12)
    speech, floor = np.percentile(level, 95), np.percentile(level, 10)
    if speech < SILENT_DB or speech - floor < QUIET_ABOVE_FLOOR_DB:
        return None
    quiet = level < max(speech - QUIET_BELOW_SPEECH_DB, floor + QUIET_ABOVE_FLOOR_DB)
    loud = np.flatnonzero(~quiet)
    first, last = int(loud[0]), int(loud[-1]) + 1
    pauses = [Pause(0.0, first * ENERGY_FRAME_SECONDS)]
    edges = np.flatnonzero(np.diff(quiet[first:last].astype(np.int8))) + first + 1
    # Quiet runs inside the voice: each starts at a rising edge of `quiet` and ends at the next.
    starts = [int(e) for e in edges if quiet[e]]
    ends = [int(e) for e in edges if not quiet[e]]
    shortest = MIN_PAUSE_SECONDS / ENERGY_FRAME_SECONDS
    for a, b in zip(starts, ends, strict=False):
        if b - a >= shortest:
            pauses.append(Pause(a * ENERGY_FRAME_SECONDS, b * ENERGY_FRAME_SECONDS))
    pauses.append(Pause(last * ENERGY_FRAME_SECONDS, seconds))
    return Sound(seconds, tuple(pauses), first * ENERGY_FRAME_SECONDS, last * ENERGY_FRAME_SECONDS)


# -- the model ------------------------------------------------------------------------------


@dataclass
class Recogniser:
    """A Whisper model and its processor, with the token ids the forced decoding needs."""

    name: str
    model: Any
    processor: Any
    prompt: list[int]
    end: int
    heads: list[tuple[int, int]]

    @classmethod
    def load(cls, name: str) -> Recogniser:
        """The model `name`, loaded once per process."""
        loaded = _LOADED.get(name)
        if loaded is None:
            loaded = _LOADED[name] = cls._load(name)
        return loaded

    @classmethod
    def _load(cls, name: str) -> Recogniser:
        require_align()
        transformers = _library("transformers")
        transformers.logging.set_verbosity_error()
        transformers.logging.disable_progress_bar()
        if not os.path.isdir(name) and (os.path.exists(name) or name.startswith(_PATH_STARTS)):
            raise UsageError(f"the speech model {name!r} is not a folder")
        try:
            processor = transformers.WhisperProcessor.from_pretrained(name)
            model = transformers.WhisperForConditionalGeneration.from_pretrained(
                name, attn_implementation="eager"
            )
        except (OSError, ValueError) as error:
            where = "the folder" if os.path.isdir(name) else "a Whisper model on the Hugging Face hub"
            first = str(error).strip().splitlines()[0] if str(error).strip() else type(error).__name__
            raise UsageError(f"cannot load the speech model {name!r} from {where}: {first}") from None
        model.eval()
        heads = getattr(model.generation_config, "alignment_heads", None)
        if not heads:
            raise UsageError(f"the speech model {name!r} names no alignment heads, which the alignment needs")
        tokenizer = processor.tokenizer
        prompt = [tokenizer.convert_tokens_to_ids(t) for t in _SPECIAL]
        return cls(
            name, model, processor, prompt, tokenizer.convert_tokens_to_ids(_END), [tuple(h) for h in heads]
        )

    def word_tokens(self, word: str) -> list[int]:
        tokens: list[int] = self.processor.tokenizer.encode(" " + word, add_special_tokens=False)
        return tokens

    def listen(self, samples: np.ndarray, tokens: Sequence[int]) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        """The forced decoding of `tokens` over one window of audio: the log-probability of each
        token, that of the transcript ending after each prefix (len(tokens) + 1 values), and the
        alignment heads' attention (heads x (len(tokens) + 1) x frames): row i is the position
        that predicts token i (the last row predicts the end)."""
        import numpy as np

        torch = _library("torch")
        features = self.processor.feature_extractor(
            samples, sampling_rate=SAMPLE_RATE, return_tensors="pt"
        ).input_features
        ids = [*self.prompt, *tokens]
        with torch.inference_mode():
            # The encoder's own attention (1500 x 1500 per head) is not wanted: run it apart.
            encoded = self.model.get_encoder()(features)
            out = self.model(
                encoder_outputs=encoded, decoder_input_ids=torch.tensor([ids]), output_attentions=True
            )
        logp = out.logits[0].float().log_softmax(-1)
        first = len(self.prompt) - 1
        rows = torch.arange(first, len(ids))
        target = torch.tensor(list(tokens), dtype=torch.long)
        token_logp = logp[rows[:-1], target].numpy() if len(tokens) else np.zeros(0)
        end_logp = logp[rows, self.end].numpy()
        attention = torch.stack([out.cross_attentions[layer][0, head] for layer, head in self.heads])
        return token_logp, end_logp, attention[:, first:, :].float().numpy()


_LOADED: dict[str, Recogniser] = {}


def _median_along_time(values: np.ndarray, width: int) -> np.ndarray:
    import numpy as np

    if values.shape[-1] < width:
        return values
    pad = width // 2
    padded = np.pad(values, [(0, 0)] * (values.ndim - 1) + [(pad, pad)], mode="reflect")
    windows = np.lib.stride_tricks.sliding_window_view(padded, width, axis=-1)
    return np.median(windows, axis=-1)


def warp(cost: np.ndarray) -> np.ndarray:
    """The first frame of each row on the cheapest monotonic path through `cost` (rows x
    frames) from its first cell to its last, moving right, down or diagonally."""
    import numpy as np

    rows, frames = cost.shape
    total = np.full((rows + 1, frames + 1), np.inf)
    total[0, 0] = 0.0
    move = np.zeros((rows + 1, frames + 1), dtype=np.int8)
    # Anti-diagonals: every cell of one depends only on the two before it.
    for diagonal in range(2, rows + frames + 1):
        i = np.arange(max(1, diagonal - frames), min(rows, diagonal - 1) + 1)
        j = diagonal - i
        options = np.stack([total[i - 1, j - 1], total[i - 1, j], total[i, j - 1]])
        choice = np.argmin(options, axis=0)
        total[i, j] = cost[i - 1, j - 1] + options[choice, np.arange(len(i))]
        move[i, j] = choice
    first = np.full(rows, frames, dtype=np.int64)
    i, j = rows, frames
    while i > 0 and j > 0:
        first[i - 1] = j - 1
        step = move[i, j]
        if step == 0:
            i, j = i - 1, j - 1
        elif step == 1:
            i -= 1
        else:
            j -= 1
    return first


def token_times(attention: np.ndarray, frames: int) -> np.ndarray:
    """When each row of `attention` starts, in seconds from the window's start."""
    import numpy as np

    weights = attention[:, :, :frames].astype(np.float64)
    weights = weights / np.maximum(weights.sum(axis=-1, keepdims=True), 1e-12)
    mean = weights.mean(axis=1, keepdims=True)
    spread = weights.std(axis=1, keepdims=True)
    weights = (weights - mean) / np.maximum(spread, 1e-12)
    matrix: np.ndarray = _median_along_time(weights, MEDIAN_FRAMES).mean(axis=0)
    times: np.ndarray = warp(-matrix) * ENCODER_FRAME_SECONDS
    return times


# -- the alignment --------------------------------------------------------------------------


@dataclass
class Word:
    section: int  # index into the plan's sections
    text: str
    tokens: list[int]
    start: float | None = None
    end: float | None = None
    logprob: float | None = None

    @property
    def heard(self) -> bool:
        return self.logprob is not None and self.logprob >= HEARD_LOGPROB


def _script_words(plan: Plan, recogniser: Recogniser) -> list[Word]:
    return [
        Word(index, word, recogniser.word_tokens(word))
        for index, section in enumerate(plan.sections)
        for word in section.span.text.split()
    ]


def _window(sound: Sound, start: float) -> tuple[float, float, float]:
    """Where a window from `start` ends, where its voice ends and where the next window starts:
    at the end of the recording if that is near; else the longest pause in its last
    WINDOW_CUT_SECONDS ends the window in its middle and its voice where the pause begins, and
    the next window starts just before the voice comes back (the alignment's first word
    starts where its window does); else at the window's full length."""
    limit = start + WINDOW_SECONDS
    if sound.seconds <= limit:
        return sound.seconds, sound.voice_end, sound.seconds
    low = limit - WINDOW_CUT_SECONDS
    inside = [p for p in sound.pauses if p.end > low and p.start < limit]
    if not inside:
        return limit, limit, limit
    best = max(inside, key=lambda p: min(p.end, limit) - max(p.start, low))
    stop = (max(best.start, low) + min(best.end, limit)) / 2
    return stop, max(best.start, low), max(stop, best.end - LEAD_SECONDS)


def _extent(end_logp: np.ndarray, ends: Sequence[int]) -> int:
    """How many of the window's words it holds: where the forced decoder expects the transcript
    to end, the first word end after which it does so more likely than not, or a later one
    within EXTENT_LOOKAHEAD words that it expects more (a short last word, an interjection,
    comes after an end the decoder already found likely); else the likeliest end."""
    import numpy as np

    if not ends:
        return 0
    likely = [e for e, position in enumerate(ends) if end_logp[position] > math.log(0.5)]
    if not likely:
        return int(np.argmax([end_logp[p] for p in ends])) + 1
    first = likely[0]
    near = range(first, min(len(ends), first + EXTENT_LOOKAHEAD + 1))
    return max(near, key=lambda e: (end_logp[ends[e]], -e)) + 1


def align_words(
    words: list[Word],
    samples: np.ndarray,
    sound: Sound,
    recogniser: Recogniser,
    progress: Callable[[float], None],
) -> None:
    """Give each word of the script the recording holds its start, end and log-probability."""
    import numpy as np

    position = 0
    start = max(0.0, sound.voice_start - LEAD_SECONDS)
    while position < len(words) and start < sound.voice_end:
        stop, voice_until, following = _window(sound, start)
        chunk = samples[int(start * SAMPLE_RATE) : int(stop * SAMPLE_RATE)]
        tokens: list[int] = []
        ends = []
        for word in words[position:]:
            if len(tokens) + len(word.tokens) > MAX_WINDOW_TOKENS:
                break
            tokens += word.tokens
            ends.append(len(tokens))
        token_logp, end_logp, attention = recogniser.listen(chunk, tokens)
        held = _extent(end_logp, ends)
        if held == 0:
            break
        frames = max(1, min(attention.shape[-1], int(len(chunk) / SAMPLE_RATE / ENCODER_FRAME_SECONDS)))
        times = token_times(attention[:, : ends[held - 1] + 1, :], frames)
        offset = 0
        for k in range(held):
            word = words[position + k]
            n = len(word.tokens)
            begins = start + float(times[offset])
            if begins >= voice_until:
                # Put in the quiet after the window's voice (the decoder, sure of the sentence,
                # ran on): the word comes later, or the recording stops before it.
                held = k
                break
            word.start = begins
            word.end = start + float(times[offset + n])
            word.logprob = float(np.mean(token_logp[offset : offset + n])) if n else 0.0
            offset += n
        if held == 0:
            break
        position += held
        progress(stop)
        start = following


@dataclass(frozen=True)
class RecordedSection:
    number: int
    status: str
    start: Decimal | None
    end: Decimal | None
    voice_end: Decimal | None
    words: int
    heard: int


@dataclass(frozen=True)
class Fit:
    """The narrator's rate (syllables per second) and pause lengths the recording shows."""

    syllables_per_second: Decimal | None
    pause_seconds: dict[str, Decimal] = field(default_factory=dict)


@dataclass(frozen=True)
class Recording:
    path: str
    model: str
    seconds: Decimal
    sections: list[RecordedSection]
    found_share: float
    fit: Fit

    @property
    def recorded_seconds(self) -> Decimal | None:
        """From the first section's recorded start to the last one's end, when all were
        recorded whole."""
        if not self.sections or any(s.status != RECORDED for s in self.sections):
            return None
        first, last = self.sections[0].start, self.sections[-1].end
        assert first is not None and last is not None
        return last - first

    def recorded_plan(self, plan: Plan) -> Plan:
        """`plan` with each reached section on the recorded clock and the rest left out (for
        the captions)."""
        sections = []
        for section, recorded in zip(plan.sections, self.sections, strict=True):
            if recorded.start is None or recorded.end is None:
                continue
            sections.append(replace(section, start_seconds=recorded.start, end_seconds=recorded.end))
        return replace(plan, sections=sections)


@dataclass(frozen=True)
class _Edge:
    """A way to place one boundary: the voice before it ends at `before`, the voice after it
    starts at `after`, at a cost (lower is likelier)."""

    before: float
    after: float
    cost: float


def _edges(
    pauses: Sequence[Pause],
    guess: float,
    *,
    earliest: float = -math.inf,
    latest: float = math.inf,
    weight: float = PAUSE_WEIGHT,
) -> list[_Edge]:
    """The places for a boundary that the alignment put at `guess`: each pause within
    SNAP_SECONDS of it that begins after `earliest` and ends by `latest` (nearer is cheaper, and
    `weight` seconds nearer are worth a second of pause), or the guess itself, at the cost of the
    farthest pause."""

    def distance(pause: Pause) -> float:
        # A guess inside a pause is in it; the alignment may put it anywhere in a long one.
        return max(0.0, pause.start - guess, guess - pause.end)

    edges = [
        _Edge(p.start, p.end, distance(p) - weight * min(p.length, PAUSE_CAP))
        for p in pauses
        if distance(p) <= SNAP_SECONDS and p.start > earliest and p.end <= latest
    ]
    return [*edges, _Edge(guess, guess, SNAP_SECONDS)]


def _cheapest_path(choices: Sequence[Sequence[_Edge]]) -> list[_Edge]:
    """One edge for each boundary, in order, of the least total cost, where every section
    between two boundaries keeps at least MIN_SECTION_VOICE_SECONDS of voice (a path that
    cannot pays for each section it squeezes)."""
    best: list[list[tuple[float, int]]] = [[(edge.cost, -1) for edge in choices[0]]]
    for k in range(1, len(choices)):
        row = []
        for edge in choices[k]:
            options = []
            for j, previous in enumerate(choices[k - 1]):
                voice = edge.before - previous.after
                squeeze = 0.0 if voice >= MIN_SECTION_VOICE_SECONDS else SQUEEZE_COST + max(0.0, -voice)
                options.append((best[k - 1][j][0] + edge.cost + squeeze, j))
            row.append(min(options))
        best.append(row)
    index = min(range(len(best[-1])), key=lambda j: best[-1][j][0])
    path = []
    for k in range(len(choices) - 1, -1, -1):
        path.append(choices[k][index])
        index = best[k][index][1]
    return path[::-1]


def _earliest(pauses: Sequence[Pause], last_start: float) -> float:
    """Where a pause may begin at the earliest to end the section whose last word the alignment
    starts at `last_start`: WORD_SLACK_SECONDS before it, or where the pause begins that holds
    it (no word starts in a pause: the alignment put the word late, in the pause after it)."""
    earliest = last_start - WORD_SLACK_SECONDS
    for pause in pauses[1:]:
        if pause.start <= last_start < pause.end:
            earliest = min(earliest, pause.start - ENERGY_FRAME_SECONDS)
    return earliest


def place_sections(plan: Plan, words: Sequence[Word], sound: Sound) -> list[RecordedSection]:
    """Each section's recorded start and voice end, from its words' times settled on the pauses:
    the boundaries placed together (`_cheapest_path`), the first where the recording's voice
    begins, each one after it between the last word of one section and the first of the next
    (by the alignment, within WORD_SLACK_SECONDS), the last where the voice ends."""
    by_section: list[list[Word]] = [[] for _ in plan.sections]
    for word in words:
        by_section[word.section].append(word)
    placed_by = {i: [w for w in ws if w.start is not None] for i, ws in enumerate(by_section)}
    reached = [i for i, ws in enumerate(by_section) if ws and ws[0].start is not None]
    starts: dict[int, float] = {}
    voice_ends: dict[int, float] = {}
    if reached:
        pauses = sound.pauses
        first = placed_by[reached[0]][0]
        assert first.start is not None
        # The first voice: a pause's length says nothing of where a recording begins.
        choices = [_edges(pauses, first.start, weight=0.0)]
        for previous, following in zip(reached, reached[1:], strict=False):
            last, next_word = placed_by[previous][-1], placed_by[following][0]
            assert last.start is not None and next_word.start is not None and next_word.end is not None
            choices.append(
                _edges(
                    pauses,
                    next_word.start,
                    earliest=_earliest(pauses, last.start),
                    latest=next_word.end + WORD_SLACK_SECONDS,
                )
            )
        last = placed_by[reached[-1]][-1]
        assert last.start is not None and last.end is not None
        choices.append(_edges(pauses, min(last.end, sound.voice_end), earliest=_earliest(pauses, last.start)))
        path = _cheapest_path(choices)
        for k, index in enumerate(reached):
            starts[index] = path[k].after
            voice_ends[index] = max(path[k].after, path[k + 1].before)
    result = []
    for index, section in enumerate(plan.sections):
        ws = by_section[index]
        placed = [w for w in ws if w.start is not None]
        if index not in starts:
            result.append(RecordedSection(section.number, NOT_REACHED, None, None, None, len(ws), 0))
            continue
        status = RECORDED if len(placed) == len(ws) else PARTIAL
        result.append(
            RecordedSection(
                section.number,
                status,
                _seconds(starts[index]),
                None,
                _seconds(voice_ends[index]),
                len(ws),
                sum(w.heard for w in placed),
            )
        )
    return result


def tail_weight(text: str) -> Decimal:
    """The silence a narrator leaves after `text`'s last word, in the plan's seconds: the
    pauses the plan counts for its final run of punctuation (a sentence end, a comma, ...), a
    sentence end's where it has none (the voice stops as at a full stop), and one more sentence
    end where closing marks follow the sentence's (a quotation or a bracket closed after it is
    a second close: a narrator pauses longer after `...”` than after a full stop)."""
    words = text.split()
    last = words[-1] if words else ""
    cut = len(last)
    while cut and not last[cut - 1].isalnum():
        cut -= 1
    run = last[cut:]
    counts = planning.estimate_vietnamese_duration("a" + run).punctuation_counts
    terminal = planning.PAUSE_SECONDS["terminal"]
    if not any(counts.values()):
        return terminal
    pauses = sum((planning.PAUSE_SECONDS[k] * n for k, n in counts.items()), Decimal(0))
    closed = run.rstrip(planning._CLOSING_PUNCTUATION)
    if counts.get("terminal") and closed != run and closed:
        pauses += terminal
    return pauses


def closing_pauses(
    plan: Plan, fit: Fit, sections: Sequence[RecordedSection], seconds: Decimal
) -> list[Decimal]:
    """The pause that closes each section: its `tail_weight` at the narrator's pause tempo.

    The tempo is the speech's (the plan's rate over the fitted one), unless the recording
    shows shorter pauses: the silence after a section's voice up to the next one's start (the
    last one's: to the recording's end) holds its closing pause and the pause between the two,
    so each such silence over its section's weight bounds the tempo; the median of the
    bounds, so that one boundary put in a short pause cannot shorten every close."""
    import numpy as np

    rate = fit.syllables_per_second
    tempo = 1.0 if rate is None or rate <= 0 else float(planning.STYLE_RATES[plan.style] / rate)
    weights = [float(tail_weight(section.span.text)) for section in plan.sections]
    bounds = []
    for index, (section, weight) in enumerate(zip(sections, weights, strict=True)):
        following = sections[index + 1].start if index + 1 < len(sections) else seconds
        if section.status != RECORDED or section.voice_end is None or following is None or weight <= 0:
            continue
        bounds.append(float(following - section.voice_end) / weight)
    if bounds:
        tempo = min(tempo, float(np.median(bounds)))
    return [_seconds(tempo * weight) for weight in weights]


def close_sections(
    sections: Sequence[RecordedSection], closings: Sequence[Decimal], seconds: Decimal
) -> list[RecordedSection]:
    """The sections with their ends: each one's voice end and its closing pause, never past
    the next section's start (or the recording's end)."""
    result = []
    for index, (section, closing) in enumerate(zip(sections, closings, strict=True)):
        if section.start is None or section.voice_end is None:
            result.append(section)
            continue
        later = [s.start for s in sections[index + 1 :] if s.start is not None]
        end = min(section.voice_end + closing, later[0] if later else seconds)
        result.append(replace(section, end=max(section.start, end)))
    return result


def fit_rate(plan: Plan, sections: Sequence[RecordedSection]) -> Fit:
    """The syllable rate and inner pauses that best explain the sections' speech, and the
    pause after a section of each kind from the silences between sections.

    The rate is the sections' syllables over their speech less the plan's inner pauses; with
    more sections than unknowns, the rate and the inner pauses that occur are fitted together
    by least squares (no pause negative: the most negative one is left at the plan's value and
    the rest fitted again)."""
    import numpy as np

    whole = [
        (plan.sections[i], r)
        for i, r in enumerate(sections)
        if r.status == RECORDED and r.start is not None and r.voice_end is not None
    ]
    if not whole:
        return Fit(None)
    inner_kinds = ("comma", "clause", "dash", "terminal")
    plan_pauses = [float(planning.PAUSE_SECONDS[k]) for k in inner_kinds]
    rows, speech = [], []
    for section, recorded in whole:
        counts = dict(section.duration.punctuation_counts)
        # The section's own sentence end is the pause after it, not part of its speech.
        counts["terminal"] = max(0, counts.get("terminal", 0) - 1)
        rows.append([section.duration.token_count] + [counts.get(k, 0) for k in inner_kinds])
        assert recorded.voice_end is not None and recorded.start is not None
        speech.append(float(recorded.voice_end - recorded.start))
    matrix, target = np.array(rows, dtype=np.float64), np.array(speech)
    syllables = matrix[:, 0].sum()
    talking = float(np.sum(target - matrix[:, 1:] @ np.array(plan_pauses)))
    if syllables <= 0 or talking <= 0:
        return Fit(None)
    per_syllable = talking / syllables
    pauses: dict[str, Decimal] = {}
    used = [c for c in range(1, len(inner_kinds) + 1) if matrix[:, c].any()]
    while used and len(whole) >= 2 * (len(used) + 1):
        columns = [0, *used]
        fixed = [c for c in range(1, len(inner_kinds) + 1) if c not in used]
        rest = target - matrix[:, fixed] @ np.array([plan_pauses[c - 1] for c in fixed])
        solution, *_ = np.linalg.lstsq(matrix[:, columns], rest, rcond=None)
        negative = [(v, c) for c, v in zip(used, solution[1:], strict=True) if v < 0]
        if solution[0] <= 0:
            break
        if negative:
            used.remove(min(negative)[1])
            continue
        per_syllable = float(solution[0])
        pauses = {inner_kinds[c - 1]: _seconds(v) for c, v in zip(used, solution[1:], strict=True)}
        break
    # The pause after a section: terminal alone after a sentence, with a break pause after a line.
    after: dict[str, list[float]] = {}
    for k, (recorded, following) in enumerate(zip(sections, sections[1:], strict=False)):
        if recorded.status != RECORDED or following.start is None or recorded.voice_end is None:
            continue
        boundary = plan.sections[k].span.boundary_after.value
        after.setdefault(boundary, []).append(float(following.start - recorded.voice_end))
    if after.get("sentence"):
        pauses["terminal"] = _seconds(float(np.median(after["sentence"])))
    base = float(pauses.get("terminal", planning.PAUSE_SECONDS["terminal"]))
    for boundary in ("lineBreak", "paragraphBreak"):
        if after.get(boundary):
            pauses[boundary] = _seconds(max(0.0, float(np.median(after[boundary])) - base))
    ordered = {k: pauses[k] for k in planning.PAUSE_SECONDS if k in pauses}
    return Fit(_seconds(1 / per_syllable), ordered)


def align(
    plan: Plan,
    path: str,
    model_name: str = DEFAULT_ASR_MODEL,
    *,
    progress: bool = False,
    recogniser: Recogniser | None = None,
    threads: int | None = None,
) -> Recording:
    """Align `plan` to the recording at `path` (`threads`: torch's threads for this process, else
    its own choice).  A recording that is silent, holds too little of the script or cannot be
    read is a UsageError, one line naming why."""
    require_align()
    if threads is not None:
        _library("torch").set_num_threads(threads)
    samples = read_audio(path)
    sound = analyse_sound(samples)
    if sound is None:
        raise UsageError(f"{path} is silent: no speech to align the plan to")
    if recogniser is None:
        recogniser = _load_quietly(model_name) if not progress else Recogniser.load(model_name)
    words = _script_words(plan, recogniser)
    bar = _progress_bar(sound.seconds, path) if progress else None
    try:
        done = [0.0]

        def advance(until: float) -> None:
            if bar is not None:
                bar.update(round(until - done[0], 1))
            done[0] = until

        align_words(words, samples, sound, recogniser, advance)
    finally:
        if bar is not None:
            bar.close()
    placed = [w for w in words if w.start is not None]
    heard = sum(w.heard for w in placed)
    share = heard / len(words) if words else 0.0
    reached_share = heard / len(placed) if placed else 0.0
    if not placed or reached_share < MIN_FOUND_SHARE:
        raise UsageError(
            f"{path} does not seem to be a recording of this script: only {heard} of its "
            f"{len(words)} words ({share:.0%}) were found in it"
        )
    sections = place_sections(plan, words, sound)
    fit = fit_rate(plan, sections)
    seconds = _seconds(sound.seconds)
    return Recording(
        path=path,
        model=recogniser.name,
        seconds=seconds,
        sections=close_sections(sections, closing_pauses(plan, fit, sections, seconds), seconds),
        found_share=share,
        fit=fit,
    )


def _load_quietly(name: str) -> Recogniser:
    """The model, without the hub's download bars (for a pipe or a log)."""
    hub = _library("huggingface_hub.utils")
    shown = not hub.are_progress_bars_disabled()
    hub.disable_progress_bars()
    try:
        return Recogniser.load(name)
    finally:
        if shown:
            hub.enable_progress_bars()


def _progress_bar(seconds: float, path: str) -> Any:
    return _library("tqdm").tqdm(
        total=round(seconds, 1),
        desc=f"aligning {os.path.basename(path)}",
        unit="s",
        file=sys.stderr,
        leave=False,
        dynamic_ncols=True,
        bar_format="{desc}: {percentage:3.0f}%|{bar}| {n:.0f}/{total:.0f} s [{elapsed}<{remaining}]",
    )


# -- what the command shows -----------------------------------------------------------------


def recording_beside(script: str) -> str | None:
    """The recording beside a script file: its name with an audio suffix instead of its own
    (a.txt with a.wav, a.flac, ..., in the order of AUDIO_SUFFIXES, lower case before upper),
    or None when there is none.  Only a regular file counts, not a symbolic link: a folder's
    scripts are read without following links, and so are the recordings beside them."""
    stem = os.path.splitext(script)[0]
    for suffix in AUDIO_SUFFIXES:
        for candidate in (stem + suffix, stem + suffix.upper()):
            try:
                if stat.S_ISREG(os.lstat(candidate).st_mode):
                    return candidate
            except (OSError, ValueError):
                continue
    return None


def recorded_document_for(
    text: str,
    recording: str,
    *,
    style: Any,
    max_section_chars: int,
    permission: Any,
    source: str,
    model_name: str = DEFAULT_ASR_MODEL,
    threads: int | None = None,
) -> dict[str, Any]:
    """`core.plan_document_for` with the plan aligned to `recording` (`extend_document`)."""
    from app.planning.textplan.core import plan_document, plan_script

    plan = plan_script(
        text, source=source, style=style, max_section_chars=max_section_chars, permission=permission
    )
    found = align(plan, recording, model_name, threads=threads)
    return extend_document(plan_document(plan), plan, found)


def summary(document: dict[str, Any]) -> str:
    """The recording's part of a batch line, from a document `extend_document` extended."""
    facts = document["recording"]
    parts = [f"recording {facts['file']}"]
    if facts["recordedSeconds"] is None:
        parts.append(f"{facts['sectionsNotReached']} sections not reached")
    else:
        parts.append(
            f"{facts['recordedSeconds']:.2f} s recorded, estimate off by {facts['estimateErrorSeconds']:+.2f} s"
        )
    if facts["syllablesPerSecond"] is not None:
        parts.append(f"{facts['syllablesPerSecond']:.2f} syllables/s")
    return ", ".join(parts)


def _number(value: Decimal | None) -> float | None:
    return None if value is None else float(value)


def section_slots(recording: Recording) -> list[Decimal | None]:
    """Each section's recorded length as the plan counts one (its voice and the pause after it,
    up to the next section's start; the last one to its end), None unless it was recorded
    whole and so was the next."""
    slots: list[Decimal | None] = []
    sections = recording.sections
    for index, section in enumerate(sections):
        following = sections[index + 1] if index + 1 < len(sections) else None
        if section.status != RECORDED or section.start is None or section.end is None:
            slots.append(None)
        elif following is None:
            slots.append(section.end - section.start)
        elif following.start is None:
            slots.append(None)
        else:
            slots.append(following.start - section.start)
    return slots


def section_errors(plan: Plan, recording: Recording) -> list[Decimal | None]:
    """The estimate's error of each section: its estimated length less its recorded one."""
    return [
        None if slot is None else Decimal(str(section.duration.seconds)) - slot
        for section, slot in zip(plan.sections, section_slots(recording), strict=True)
    ]


def total_error(plan: Plan, recording: Recording) -> Decimal | None:
    """The estimate's error over the whole script (None unless every section was recorded)."""
    recorded = recording.recorded_seconds
    return None if recorded is None else plan.total_seconds - recorded


def rebinding(plan: Plan, fit: Fit) -> str | None:
    """Python that plans the next script at the fitted rate and pauses (a rebinding of the
    library's STYLE_RATES and PAUSE_SECONDS), or None when nothing was fitted."""
    if fit.syllables_per_second is None:
        return None
    lines = [
        "from decimal import Decimal",
        "from app.editing.models import VoiceStyle",
        "from app.planning import text as planning",
        f"planning.STYLE_RATES = {{**planning.STYLE_RATES, VoiceStyle.{plan.style.name}: "
        f'Decimal("{fit.syllables_per_second}")}}',
    ]
    if fit.pause_seconds:
        pauses = ", ".join(f'"{kind}": Decimal("{value}")' for kind, value in fit.pause_seconds.items())
        lines.append(f"planning.PAUSE_SECONDS = {{**planning.PAUSE_SECONDS, {pauses}}}")
    return "\n".join(lines)


def extend_document(document: dict[str, Any], plan: Plan, recording: Recording) -> dict[str, Any]:
    """Add the recording to a plan's document (`core.plan_document`): each section's recorded
    times under "recording", and the recording's own facts at the top."""
    errors = section_errors(plan, recording)
    for entry, recorded, error in zip(document["sections"], recording.sections, errors, strict=True):
        entry["recording"] = {
            "status": recorded.status,
            "startSeconds": _number(recorded.start),
            "endSeconds": _number(recorded.end),
            "voiceEndSeconds": _number(recorded.voice_end),
            "estimateErrorSeconds": _number(error),
            "words": recorded.words,
            "wordsHeard": recorded.heard,
        }
    total = total_error(plan, recording)
    document["recording"] = {
        "file": recording.path,
        "seconds": float(recording.seconds),
        "model": recording.model,
        "sectionsRecorded": sum(s.status == RECORDED for s in recording.sections),
        "sectionsNotReached": sum(s.status == NOT_REACHED for s in recording.sections),
        "foundShare": round(recording.found_share, 3),
        "recordedSeconds": _number(recording.recorded_seconds),
        "estimateErrorSeconds": _number(total),
        "syllablesPerSecond": _number(recording.fit.syllables_per_second),
        "pauseSeconds": {k: float(v) for k, v in recording.fit.pause_seconds.items()},
        "rebinding": rebinding(plan, recording.fit),
    }
    return document


def _signed(value: Decimal | None) -> str:
    return "-" if value is None else f"{value:+.2f}"


def render(plan: Plan, recording: Recording, out: Any) -> None:
    """The recording's block of the table: each section's estimated and recorded times side by
    side with the estimate's error, the totals and the narrator's fitted rate."""
    from app.planning.textplan.core import clock_text, seconds_text, shown_text

    errors = section_errors(plan, recording)
    rows = []
    for section, recorded, error in zip(plan.sections, recording.sections, errors, strict=True):
        if recorded.start is None or recorded.end is None:
            place = "not reached"
        else:
            place = f"{clock_text(recorded.start)}–{clock_text(recorded.end)}"
            if recorded.status == PARTIAL:
                place += " (partial)"
        rows.append(
            (
                str(section.number),
                f"{clock_text(section.start_seconds)}–{clock_text(section.end_seconds)}",
                place,
                _signed(error),
            )
        )
    header = ("#", "estimated", "recorded", "error (s)")
    widths = [max(len(header[i]), *(len(r[i]) for r in rows)) for i in range(len(header))]

    def line(cells: Sequence[str]) -> str:
        return "  ".join(
            [
                cells[0].rjust(widths[0]),
                cells[1].ljust(widths[1]),
                cells[2].ljust(widths[2]),
                cells[3].rjust(widths[3]),
            ]
        ).rstrip()

    found = sum(s.heard for s in recording.sections)
    words = sum(s.words for s in recording.sections)
    out.write(
        f"\nRecording: {shown_text(recording.path)} ({clock_text(recording.seconds)}, aligned by "
        f"{shown_text(recording.model)}; "
        f"{found} of {words} words heard)\n"
    )
    out.write(line(header) + "\n")
    out.write(line(["-" * w for w in widths]) + "\n")
    for row in rows:
        out.write(line(row) + "\n")
    missing = [str(s.number) for s in recording.sections if s.status != RECORDED]
    if missing:
        out.write(
            f"Not recorded whole: section {', '.join(missing)} (the recording stops before their end)\n"
        )
    total = total_error(plan, recording)
    if total is not None and recording.recorded_seconds is not None:
        out.write(
            f"Estimate's error: {_signed(total)} s (estimated {seconds_text(plan.total_seconds)} s, "
            f"recorded {seconds_text(recording.recorded_seconds)} s)\n"
        )
    fit = recording.fit
    if fit.syllables_per_second is not None:
        rate = planning.STYLE_RATES[plan.style]
        pauses = ", ".join(f"{k} {v} s" for k, v in fit.pause_seconds.items()) or "none fitted"
        out.write(
            f"Narrator's rate: {fit.syllables_per_second} syllables/s (the {plan.style.value} style plans "
            f"{rate}); pauses: {pauses}\n"
        )
        code = rebinding(plan, fit)
        out.write("To plan for this narrator, rebind the rates before planning (Python):\n")
        out.write("".join(f"    {line}\n" for line in (code or "").splitlines()))
