// Cells of the CSV files the front end writes. A text a spreadsheet would run as a formula
// (beginning with =, +, -, @, a tab or a carriage return) gets a leading apostrophe, so it is
// shown as the text it is; a value holding a comma, a quotation mark, CR or LF is then quoted
// with its quotation marks doubled (RFC 4180). Numbers are written as they are.

const FORMULA_START = /^[=+\-@\t\r]/;

export function csvCell(value) {
  let text = String(value);
  if (typeof value === 'string' && FORMULA_START.test(text)) text = `'${text}`;
  return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

/** Lines of cells joined by commas, the lines by line feeds, with none after the last. */
export function csvText(lines) {
  return lines.map((cells) => cells.map(csvCell).join(',')).join('\n');
}
