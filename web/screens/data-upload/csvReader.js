// Reads the debtors of a CSV text: a header line naming the columns, then one debtor per line.
// No quoting: quotation marks are ordinary characters and every delimiter splits.
// The reader has no side effects; `startCsvRead` lets a caller parse in slices (to keep the
// page responsive on large files), `readCsv` parses everything at once. Both give the same result.

export const TOO_FEW_LINES = 'CSV file must have at least a header row and one data row';

// Column names tried for each field, in this order; the first non-empty cell wins.
export const FIELD_ALIASES = {
  name: ['name', 'first name', 'first', 'firstname', 'first_name'],
  surname: ['surname', 'last name', 'last', 'lastname', 'last_name'],
  email: ['email', 'e-mail', 'email address'],
  phone: ['phone', 'phone number', 'mobile', 'telephone'],
  address: ['address', 'street address', 'full address'],
  amount: ['total debt', 'total_debt', 'debt', 'total', 'amount'],
};

/** The delimiter that the header line selects: a tab, else ";", else ",". */
export function delimiterOf(header) {
  if (header.includes('\t')) return '\t';
  if (header.includes(';')) return ';';
  return ',';
}

// An optional sign, digits with an optional fraction (or a bare fraction), an optional exponent.
const LEADING_NUMBER = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?/;

/**
 * The debt amount of a cell: every "$" and "," removed, then the longest decimal number at the
 * start. No number, zero, or a number too large to represent gives null.
 */
export function amountOf(cell) {
  if (cell === '') return null;
  const match = LEADING_NUMBER.exec(cell.replace(/[$,]/g, ''));
  if (!match) return null;
  const value = Number(match[0]);
  return value === 0 || !Number.isFinite(value) ? null : value;
}

// For each field, the positions of its columns in alias order. A name that heads several
// columns stands for the last of them, whose cell is used even when it is empty.
function fieldColumns(columns) {
  const position = new Map();
  columns.forEach((name, i) => position.set(name, i));
  const fields = {};
  for (const [field, aliases] of Object.entries(FIELD_ALIASES)) {
    fields[field] = aliases.filter((alias) => position.has(alias)).map((alias) => position.get(alias));
  }
  return fields;
}

function firstNonEmpty(cells, positions) {
  for (const i of positions) {
    if (i < cells.length) {
      const cell = cells[i].trim();
      if (cell !== '') return cell;
    }
  }
  return '';
}

/** The import record of one data line, or the error text when the line is skipped. */
function recordOf(line, delimiter, fields, n) {
  const cells = line.split(delimiter);
  let name = firstNonEmpty(cells, fields.name);
  let surname = firstNonEmpty(cells, fields.surname);
  if (surname === '' && name.includes(' ')) {
    const pieces = name.split(/\s+/);
    name = pieces[0];
    surname = pieces.slice(1).join(' ');
  }
  if (name === '') return { error: `Row ${n}: skipped - no name column matched` };
  if (surname === '') surname = '-';

  const record = { name, surname };
  const email = firstNonEmpty(cells, fields.email);
  if (email !== '') record.email = email;
  const phone = firstNonEmpty(cells, fields.phone);
  if (phone !== '') record.phone = phone;
  const data = {};
  const address = firstNonEmpty(cells, fields.address);
  if (address !== '') data.address = address;
  const amount = amountOf(firstNonEmpty(cells, fields.amount));
  if (amount !== null) data.totalDebt = amount;
  data.status = 'ACTIVE';
  record.data = data;
  return { record };
}

/**
 * Starts reading a CSV text. The returned reader parses up to `count` data lines per call of
 * `step(count)` (true once every line is read); `result()` gives {rows, errors} so far;
 * `total` is the number of data lines and `done` how many have been read.
 */
export function startCsvRead(text) {
  // LF ends a line, with a CR directly before it taken as part of the break; a lone CR does not.
  const lines = text.split('\n');
  const kept = [];
  for (let i = 0; i < lines.length; i += 1) {
    const raw = lines[i];
    const line = i < lines.length - 1 && raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    if (line.trim() !== '') kept.push(line);
  }
  const rows = [];
  const errors = [];
  if (kept.length < 2) {
    errors.push(TOO_FEW_LINES);
    return { total: 0, done: 0, step: () => true, result: () => ({ rows, errors }) };
  }
  const header = kept[0];
  const delimiter = delimiterOf(header);
  const fields = fieldColumns(header.split(delimiter).map((cell) => cell.trim().toLowerCase()));
  const reader = {
    total: kept.length - 1,
    done: 0,
    step(count) {
      const end = Math.min(reader.total, reader.done + count);
      for (let n = reader.done + 1; n <= end; n += 1) {
        const outcome = recordOf(kept[n], delimiter, fields, n);
        if (outcome.error) errors.push(outcome.error);
        else rows.push(outcome.record);
      }
      reader.done = end;
      return reader.done === reader.total;
    },
    result: () => ({ rows, errors }),
  };
  return reader;
}

/** Reads the whole CSV text at once: {rows, errors}, both in file order. */
export function readCsv(text) {
  const reader = startCsvRead(text);
  reader.step(Infinity);
  return reader.result();
}
