# Host-path bodies of the revision functions: they serve calls whose module
# names were rebound since import, or whose arguments the native code does
# not take.  They read every module name through the module namespace.


def _change(changes, kind, count):
    raise NotImplementedError("_change")


def _normalize_punctuation_spacing(text):
    raise NotImplementedError("_normalize_punctuation_spacing")


def revise_script(text, permission):
    raise NotImplementedError("revise_script")

