# Host-path bodies of the primitives: they serve calls whose module names were
# rebound since import, or whose arguments the native code does not take.
# They read every module name through the module namespace.


def _key(value):
    return unicodedata.normalize("NFC", value).casefold()


def _is_token_character(character):
    return unicodedata.category(character)[0] in "LMN"


def _tokens(text):
    tokens = []
    pending = None
    length = len(text)
    for index in range(length):
        character = text[index]
        if _is_token_character(character):
            if pending is None:
                pending = index
            continue
        if (
            character in "-'\u2019"
            and pending is not None
            and index + 1 < length
            and _is_token_character(text[index + 1])
        ):
            continue
        if pending is not None:
            piece = text[pending:index]
            tokens.append(_Token(pending, index, piece, _key(piece)))
            pending = None
    if pending is not None:
        piece = text[pending:length]
        tokens.append(_Token(pending, length, piece, _key(piece)))
    return tokens
