import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../../bridge/testBridge.js';
import { debtorInput } from '../../bridge/localData.js';
import { listMessageSize } from '../../bridge/messageSize.js';
import { TOO_FEW_LINES } from './csvReader.js';
import {
  MAX_IMPORT_BYTES,
  TOO_LARGE,
  failureTextOf,
  fitsOneMessage,
  readCsvInSlices,
  successTextOf,
  uploadStructuredData,
  uploadUnstructuredData,
} from './uploadService.js';

afterEach(() => {
  removeFakeBridge();
  vi.restoreAllMocks();
});

const csvFile = (text, name = 'debtors.csv') => new File([text], name, { type: 'text/csv' });
const stored = (args) => args.inputs.map((input, i) => ({ id: `id${i}`, ...input }));
const noPause = async () => {};

describe('uploadStructuredData', () => {
  it.each([
    ['json type, other name: refused unread', 'json', 'debtors.json', 'name\nAda\n', false, {
      success: false,
      message: 'Only CSV files are supported currently',
      errors: ['JSON, Excel, and XML support coming soon'],
    }],
    ['json type, ".CSV" name: read as CSV', 'json', 'DEBTORS.CSV', 'name\nAda\n', true, {
      success: true,
      message: 'Imported 1 debtor(s) into the local database.',
      count: 1,
    }],
    ['csv type, ".txt" name: read as CSV', 'csv', 'debtors.txt', 'name\nAda\n', true, {
      success: true,
      message: 'Imported 1 debtor(s) into the local database.',
      count: 1,
    }],
    ['header only', 'csv', 'a.csv', 'name,surname\r\n', false, {
      success: false,
      message: 'No valid debtors found in file',
      errors: [TOO_FEW_LINES],
    }],
    ['every row nameless', 'csv', 'a.csv', 'name,email\n,a@x\n,b@x\n', false, {
      success: false,
      message: 'No valid debtors found in file',
      errors: ['Row 1: skipped - no name column matched', 'Row 2: skipped - no name column matched'],
    }],
    ['skipped rows ride along on success', 'csv', 'a.csv', 'name\nAda\n\n \nBob\n,x\n', true, {
      success: true,
      message: 'Imported 2 debtor(s) into the local database.',
      count: 2,
      errors: ['Row 3: skipped - no name column matched'],
    }],
  ])('%s', async (_, dataType, name, text, called, expected) => {
    const calls = installFakeBridge({ bulk_insert_debtors: stored });
    expect(await uploadStructuredData(csvFile(text, name), dataType, { pause: noPause })).toEqual(expected);
    expect(calls.length).toBe(called ? 1 : 0);
  });

  it('sends every record in file order in one call, absent e-mail and phone as null', async () => {
    const calls = installFakeBridge({ bulk_insert_debtors: stored });
    const file = csvFile('first;last;phone;amount\nAda;Byron;555;$1,000\nBob Lee;;;\n');
    await uploadStructuredData(file, 'csv', { pause: noPause });
    expect(calls).toEqual([
      {
        cmd: 'bulk_insert_debtors',
        args: {
          inputs: [
            { name: 'Ada', surname: 'Byron', email: null, phone: '555', data: { totalDebt: 1000, status: 'ACTIVE' } },
            { name: 'Bob', surname: 'Lee', email: null, phone: null, data: { status: 'ACTIVE' } },
          ],
        },
      },
    ]);
  });

  it('counts what the command answers', async () => {
    installFakeBridge({ bulk_insert_debtors: () => [{ id: 'only one' }] });
    const result = await uploadStructuredData(csvFile('name\nA\nB\n'), 'csv', { pause: noPause });
    expect(result).toMatchObject({ success: true, count: 1, message: 'Imported 1 debtor(s) into the local database.' });
  });

  it('turns a refusal of the command into the fixed texts and logs it', async () => {
    installFakeBridge({
      bulk_insert_debtors: () => {
        throw 'Database not unlocked';
      },
    });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const result = await uploadStructuredData(csvFile('name\nAda\n'), 'csv', { pause: noPause });
    expect(result).toEqual({ success: false, message: 'Local bulk insert failed', errors: ['unknown error'] });
    expect(logged).toHaveBeenCalledWith('Local bulk insert failed:', 'Database not unlocked');
  });

  it('refuses a file over the limit before reading it', async () => {
    const calls = installFakeBridge({ bulk_insert_debtors: stored });
    const text = vi.fn();
    const big = { name: 'big.csv', size: MAX_IMPORT_BYTES + 1, text };
    expect(await uploadStructuredData(big, 'csv')).toEqual({ success: false, message: TOO_LARGE, errors: [] });
    expect(text).not.toHaveBeenCalled();
    expect(calls).toEqual([]);
    const atLimit = { name: 'a.csv', size: MAX_IMPORT_BYTES, text: async () => 'name\nAda\n' };
    expect(await uploadStructuredData(atLimit, 'csv', { pause: noPause })).toMatchObject({ success: true });
  });

  it('lets a read failure escape', async () => {
    installFakeBridge({ bulk_insert_debtors: stored });
    const unreadable = { name: 'a.csv', size: 10, text: () => Promise.reject(new Error('NotReadableError')) };
    await expect(uploadStructuredData(unreadable, 'csv')).rejects.toThrow('NotReadableError');
  });

  it('reports its stages in order', async () => {
    installFakeBridge({ bulk_insert_debtors: stored });
    const stages = [];
    await uploadStructuredData(csvFile('name\nA\nB\n'), 'csv', { pause: noPause, onProgress: (p) => stages.push(p) });
    expect(stages[0]).toEqual({ stage: 'reading' });
    expect(stages.at(-1)).toEqual({ stage: 'storing', count: 2 });
    expect(stages.at(-2)).toEqual({ stage: 'parsing', read: 2, total: 2 });
  });
});

describe('readCsvInSlices', () => {
  it('yields to the page between slices and ends with every row read', async () => {
    const lines = Array.from({ length: 20_000 }, (_, i) => `Name${i} Surname${i},n${i}@x.org`);
    const text = `name,email\n${lines.join('\n')}\n`;
    let pauses = 0;
    const progress = [];
    const result = await readCsvInSlices(text, (p) => progress.push(p), async () => {
      pauses += 1;
    });
    expect(result.rows).toHaveLength(20_000);
    expect(result.rows[19_999]).toEqual({ name: 'Name19999', surname: 'Surname19999', email: 'n19999@x.org', data: { status: 'ACTIVE' } });
    expect(progress[0]).toEqual({ read: 0, total: 20_000 });
    expect(progress.at(-1)).toEqual({ read: 20_000, total: 20_000 });
    expect(pauses).toBe(progress.length - 2);
    const reads = progress.map((p) => p.read);
    expect(reads).toEqual([...reads].sort((a, b) => a - b));
  });
});

describe('fitsOneMessage', () => {
  // Each record {"name":"a","surname":"-","email":null,"phone":null,"data":{"status":"ACTIVE"}} is
  // 79 bytes, and a comma stands between two; the message without records is 50 bytes.
  const record = { name: 'a', surname: '-', data: { status: 'ACTIVE' } };
  const size = (limit) => listMessageSize('bulk_insert_debtors', 'inputs', debtorInput, limit);
  it.each([
    ['every record fits', 50 + 3 * 79 + 2, [1, 3], [true, true]],
    ['the third record passes the limit', 50 + 3 * 79 + 1, [1, 3], [true, false]],
    ['the first record passes the limit', 50 + 78, [1], [false]],
  ])('%s', (_name, limit, counts, expected) => {
    const rows = [];
    const keepGoing = fitsOneMessage(size(limit));
    const answers = counts.map((n) => {
      while (rows.length < n) rows.push(record);
      return keepGoing(rows);
    });
    expect(answers).toEqual(expected);
  });

  it.each([
    ['passes every slice', () => true, undefined],
    ['fails a slice', () => false, true],
  ])('a reading whose check %s is stopped: %s', async (_name, keepGoing, stopped) => {
    const result = await readCsvInSlices('name\nAda\nBob\n', () => {}, async () => {}, keepGoing);
    expect(result.stopped).toBe(stopped);
  });
});

describe('uploadUnstructuredData', () => {
  it('always answers the fixed refusal', async () => {
    expect(await uploadUnstructuredData()).toEqual({
      success: false,
      message: 'Unstructured upload is not yet available in the desktop app',
      errors: ['PDF, image, text, and email parsing is planned for a later phase'],
    });
  });
});

describe('box texts', () => {
  const rowErrors = Array.from({ length: 20 }, (_, i) => `Row ${i + 1}: skipped - no name column matched`);
  it.each([
    [{ message: 'No valid debtors found in file', errors: rowErrors }, 'No valid debtors found in file\nRow 1: skipped - no name column matched\nRow 2: skipped - no name column matched\nRow 3: skipped - no name column matched'],
    [{ message: 'Local bulk insert failed', errors: ['unknown error'] }, 'Local bulk insert failed\nunknown error'],
    [{ message: TOO_LARGE, errors: [] }, TOO_LARGE],
    [{ message: '', errors: undefined }, 'Upload failed'],
  ])('failure %#', (result, text) => {
    expect(failureTextOf(result)).toBe(text);
  });

  it.each([
    [{ message: 'Imported 2 debtor(s) into the local database.', count: 2 }, '✅ Imported 2 debtor(s) into the local database. (2 records processed)'],
    [{ message: 'Done' }, '✅ Done (0 records processed)'],
  ])('success %#', (result, text) => {
    expect(successTextOf(result)).toBe(text);
  });
});
