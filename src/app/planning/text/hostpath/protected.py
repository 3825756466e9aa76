# Host-path bodies of the protected functions: they serve calls whose module
# names were rebound since import, or whose arguments the native code does
# not take.  They read every module name through the module namespace.


def _is_email_local_character(character):
    raise NotImplementedError("_is_email_local_character")


def _is_valid_email_span(text, start, at, end):
    raise NotImplementedError("_is_valid_email_span")


def _email_spans(text, start, end):
    raise NotImplementedError("_email_spans")


def _protected_literal_mask(text):
    raise NotImplementedError("_protected_literal_mask")


def _literal_spans(text):
    raise NotImplementedError("_literal_spans")


def _explicit_token_spans(text, explicit_tokens):
    raise NotImplementedError("_explicit_token_spans")


def extract_protected_tokens(text, explicit_tokens):
    raise NotImplementedError("extract_protected_tokens")


def find_missing_protected_tokens(original_script, revised_script, explicit_tokens):
    raise NotImplementedError("find_missing_protected_tokens")

