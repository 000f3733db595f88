// How screens read the elements of a list that a server sent: a reply may hold null, a number or
// an object where a record or a text belongs, and a screen draws what it can of the rest.

/** The elements of a list that are records (objects, not arrays); anything else is left out. */
export function recordsIn(list) {
  return Array.isArray(list) ? list.filter((element) => element !== null && typeof element === 'object' && !Array.isArray(element)) : [];
}

/** A member shown as text: a text as it is, a finite number in decimal; anything else gives `fallback`. */
export function textOf(value, fallback = '') {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return fallback;
}
