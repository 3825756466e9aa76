# Host-path bodies of the search functions: they serve calls whose module
# names were rebound since import, or whose arguments the native code does
# not take.  They read every module name through the module namespace.


def _title_phrases(tokens, text):
    raise NotImplementedError("_title_phrases")


def _place_phrases(tokens, text):
    raise NotImplementedError("_place_phrases")


def extract_search_terms(text, limit):
    raise NotImplementedError("extract_search_terms")

