import { describe, expect, it } from 'vitest';
import { bulkInsertDebtorsSize, debtorInput } from './localData.js';
import { MAX_MESSAGE_BYTES, jsonBytes, listMessageSize, utf8Bytes } from './messageSize.js';

const encoded = (text) => new TextEncoder().encode(text).length;
// The message as the page's bridge sends it.
const messageBytes = (cmd, args) => encoded(JSON.stringify({ cmd, args }));

describe('utf8Bytes', () => {
  it.each([
    ['', 0],
    ['plain ASCII', 11],
    ['Zoë Ångström', 15],
    ['€100', 6],
    ['😀', 4],
    ['a\ud800b', 5],
    ['\udc00', 3],
    ['\u007f\u0080\u07ff\u0800\uffff', 1 + 2 + 2 + 3 + 3],
  ])('%j is %i bytes, as the encoder counts', (text, bytes) => {
    expect(utf8Bytes(text)).toBe(bytes);
    expect(utf8Bytes(text)).toBe(encoded(text));
  });
});

describe('listMessageSize', () => {
  const debtors = [
    { name: 'a', surname: '-', data: { status: 'ACTIVE' } },
    { name: 'Zoë', surname: 'Ångström', email: 'z@x', phone: '+1 555', data: { address: 'Straße 1', totalDebt: 1234.5, status: 'ACTIVE' } },
    { name: 'quote " and back\\slash', surname: 'tab\tand\u0001control', data: { status: 'ACTIVE' } },
    { name: 'emoji 😀', surname: 'lone \ud800 surrogate', data: { totalDebt: -1e21, status: 'ACTIVE' } },
  ];
  it.each([
    ['no records', []],
    ['one short record', debtors.slice(0, 1)],
    ['records that need escaping and several bytes per character', debtors],
  ])('%s: the bulk insert message is counted to the byte', (_name, list) => {
    const size = bulkInsertDebtorsSize();
    for (const debtor of list) size.add(debtor);
    expect(size.bytes).toBe(messageBytes('bulk_insert_debtors', { inputs: list.map(debtorInput) }));
  });

  it.each([
    ['one byte under the limit', -1, true],
    ['at the limit', 0, true],
    ['one byte over the limit', 1, false],
  ])('%s the message fits: %s', (_name, offset, fits) => {
    const empty = jsonBytes({ cmd: 'c', args: { list: [] } });
    // Two texts of n characters add 2n + 4 quotes + 1 comma bytes.
    const limit = 100;
    const n = (limit - empty - 5 + offset) / 2;
    const text = 'x'.repeat(Math.floor(n));
    const size = listMessageSize('c', 'list', (e) => e, limit);
    size.add(text);
    size.add(Number.isInteger(n) ? text : `${text}x`);
    expect(size.bytes).toBe(limit + offset);
    expect(size.fits()).toBe(fits);
  });

  it('the limit is the native side\'s 160 MiB', () => {
    expect(MAX_MESSAGE_BYTES).toBe(167772160);
  });
});
