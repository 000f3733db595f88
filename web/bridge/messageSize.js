// The size of a message to the native side. A call travels as the JSON text of {cmd, args}, and
// the native side refuses a message over 160 MiB. A caller that builds a large argument (the
// debtors of an import) counts the message's size first and refuses what would not fit, instead
// of building and sending a text the native side turns away.

/** The largest message the native side takes, in bytes of UTF-8 text. */
export const MAX_MESSAGE_BYTES = 160 * 1024 * 1024;

/** The limit as the messages name it. */
export const MESSAGE_LIMIT_TEXT = '160 MiB';

const NON_ASCII = /[^\x00-\x7f]/;

/** Bytes of a text in UTF-8 (a lone surrogate counts as the three bytes of its replacement). */
export function utf8Bytes(text) {
  if (!NON_ASCII.test(text)) return text.length;
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code < 0x80) bytes += 1;
    else if (code < 0x800) bytes += 2;
    else if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i += 1;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

/** Bytes of a value's JSON text as a message carries it. */
export const jsonBytes = (value) => utf8Bytes(JSON.stringify(value));

/**
 * Counts, element by element, the message of command `cmd` whose one argument `key` is a list,
 * each element sent as `toElement(element)`. `add(element)` answers the message's size so far;
 * `fits()` whether it is still within `limit`.
 */
export function listMessageSize(cmd, key, toElement = (element) => element, limit = MAX_MESSAGE_BYTES) {
  let bytes = jsonBytes({ cmd, args: { [key]: [] } });
  let count = 0;
  return {
    add(element) {
      bytes += jsonBytes(toElement(element)) + (count > 0 ? 1 : 0);
      count += 1;
      return bytes;
    },
    get bytes() {
      return bytes;
    },
    fits: () => bytes <= limit,
  };
}
