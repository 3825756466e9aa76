# Host-path bodies of the roles functions: they serve calls whose module
# names were rebound since import, or whose arguments the native code does
# not take.  They read every module name through the module namespace.


def _contains_phrase(text, phrases):
    raise NotImplementedError("_contains_phrase")


def assign_section_roles(spans, durations):
    raise NotImplementedError("assign_section_roles")

