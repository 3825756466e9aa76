# Host-path bodies of the segmentation functions: they serve calls whose module
# names were rebound since import, or whose arguments the native code does
# not take.  They read every module name through the module namespace.


def _trim_range(text, start, end):
    raise NotImplementedError("_trim_range")


def _previous_token(text, index):
    raise NotImplementedError("_previous_token")


def _is_protected_period(text, index, protected):
    raise NotImplementedError("_is_protected_period")


def _raise_section_limit():
    raise NotImplementedError("_raise_section_limit")


def _sentence_ranges(text, start, end, protected, maximum_ranges):
    raise NotImplementedError("_sentence_ranges")


def _is_safe_split_punctuation(text, index, protected):
    raise NotImplementedError("_is_safe_split_punctuation")


def _split_long_range(text, start, end, boundary, maximum, protected, maximum_spans):
    raise NotImplementedError("_split_long_range")


def segment_vietnamese_text(text, max_section_chars):
    raise NotImplementedError("segment_vietnamese_text")

