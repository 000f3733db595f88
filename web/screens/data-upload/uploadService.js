// The import of a chosen file: checks, reading, CSV parsing in slices, and the one bulk insert
// that stores every record in a single transaction. Every outcome is an upload result
// {success, message, count?, errors?}; only a failure to read the file escapes as an error.
import { MESSAGE_LIMIT_TEXT, bulkInsertDebtorsSize, localData } from '../../bridge/index.js';
import { startCsvRead } from './csvReader.js';

/** The largest file the import reads; a larger one is refused before anything is read. */
export const MAX_IMPORT_BYTES = 25 * 1024 * 1024;

export const TOO_LARGE = 'File too large to import: the limit is 25 MiB';

// All records go to the local database in one message; a file whose records would not fit is
// refused as soon as the count passes the limit, before anything is sent.
export const TOO_MANY = `Too many debtors to import at once: their records exceed the ${MESSAGE_LIMIT_TEXT} limit of one message to the local database`;

// Parsing stops after this many milliseconds of work to let the page draw and take input.
const SLICE_MS = 12;
const ROWS_PER_CHECK = 500;

/** Gives the page's event loop a turn (input, drawing) without the timer clamp of setTimeout. */
export function yieldToPage() {
  const scheduler = globalThis.scheduler;
  if (scheduler && typeof scheduler.yield === 'function') return scheduler.yield();
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/**
 * Runs the CSV reader over the text in time slices, reporting {read, total} after each. After
 * each slice `keepGoing(rows)` may stop the reading: the result then has `stopped` set.
 */
export async function readCsvInSlices(text, onProgress = () => {}, pause = yieldToPage, keepGoing = () => true) {
  const reader = startCsvRead(text);
  onProgress({ read: 0, total: reader.total });
  let done = reader.total === 0;
  while (!done) {
    const sliceEnd = performance.now() + SLICE_MS;
    do {
      done = reader.step(ROWS_PER_CHECK);
    } while (!done && performance.now() < sliceEnd);
    onProgress({ read: reader.done, total: reader.total });
    if (!keepGoing(reader.result().rows)) return { ...reader.result(), stopped: true };
    if (!done) await pause();
  }
  return reader.result();
}

/** A `keepGoing` check for `readCsvInSlices`: false once the records no longer fit one message. */
export function fitsOneMessage(size = bulkInsertDebtorsSize()) {
  let counted = 0;
  return (rows) => {
    for (; counted < rows.length; counted += 1) size.add(rows[counted]);
    return size.fits();
  };
}

function failure(message, errors) {
  return { success: false, message, errors };
}

/**
 * Imports the debtors of a CSV file. `onProgress` hears the stages:
 * {stage: 'reading'}, {stage: 'parsing', read, total}, {stage: 'storing', count}.
 */
export async function uploadStructuredData(file, dataType, { onProgress = () => {}, pause } = {}) {
  if (dataType !== 'csv' && !file.name.toLowerCase().endsWith('.csv')) {
    return failure('Only CSV files are supported currently', ['JSON, Excel, and XML support coming soon']);
  }
  if (file.size > MAX_IMPORT_BYTES) {
    return failure(TOO_LARGE, []);
  }
  onProgress({ stage: 'reading' });
  const text = await file.text();
  const { rows, errors, stopped } = await readCsvInSlices(
    text,
    (p) => onProgress({ stage: 'parsing', ...p }),
    pause,
    fitsOneMessage(),
  );
  if (stopped) return failure(TOO_MANY, []);
  if (rows.length === 0) return failure('No valid debtors found in file', errors);

  onProgress({ stage: 'storing', count: rows.length });
  let stored;
  try {
    stored = await localData.bulkInsertDebtors(rows);
  } catch (refusal) {
    console.error('Local bulk insert failed:', refusal);
    const message = refusal?.message;
    return failure(message || 'Local bulk insert failed', [message || 'unknown error']);
  }
  const n = stored.length;
  const result = { success: true, message: `Imported ${n} debtor(s) into the local database.`, count: n };
  if (errors.length > 0) result.errors = errors;
  return result;
}

/** Documents are not imported in the desktop application. */
export async function uploadUnstructuredData() {
  return failure('Unstructured upload is not yet available in the desktop app', [
    'PDF, image, text, and email parsing is planned for a later phase',
  ]);
}

/** The text of the error box for a failed upload result: the message, then up to three errors. */
export function failureTextOf(result) {
  const message = result.message || 'Upload failed';
  const errors = result.errors ?? [];
  return errors.length > 0 ? `${message}\n${errors.slice(0, 3).join('\n')}` : message;
}

/** The text of the success box. */
export function successTextOf(result) {
  return `✅ ${result.message} (${result.count ?? 0} records processed)`;
}
