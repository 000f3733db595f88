/** Joins the non-empty class names, in the order given, with single blanks. */
export function classList(...names) {
  return names.filter((n) => typeof n === 'string' && n !== '').join(' ');
}
