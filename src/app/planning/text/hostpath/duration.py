# Host-path bodies of the duration functions: they serve calls whose module
# names were rebound since import, or whose arguments the native code does
# not take.  They read every module name through the module namespace.


def _terminal_count(text, protected):
    raise NotImplementedError("_terminal_count")


def estimate_vietnamese_duration(span_or_text, style_id):
    raise NotImplementedError("estimate_vietnamese_duration")

