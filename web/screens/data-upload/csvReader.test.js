import { describe, expect, it } from 'vitest';
import { TOO_FEW_LINES, amountOf, delimiterOf, readCsv, startCsvRead } from './csvReader.js';

const active = (extra = {}) => ({ ...extra, status: 'ACTIVE' });

describe('readCsv: files', () => {
  it.each([
    [
      'comma file with every field',
      'Name,Surname,Email,Phone,Address,Total Debt\nAda,Lovelace,ada@x.org,555-1,1 Main St,"$1,200.50"\n',
      // The quoted amount is split at its comma: the cell is "$1 and the next one is ignored.
      [{ name: 'Ada', surname: 'Lovelace', email: 'ada@x.org', phone: '555-1', data: active({ address: '1 Main St' }) }],
      [],
    ],
    [
      'header with ";" selects ";"; commas in data lines do not split',
      'Name;Email;Phone\nJohn Smith;j@x.org;1,2\n',
      [{ name: 'John', surname: 'Smith', email: 'j@x.org', phone: '1,2', data: active() }],
      [],
    ],
    [
      'header with a tab and ";" selects the tab',
      'name\tsurname\tnote;x\nA;B\tC\td\n',
      [{ name: 'A;B', surname: 'C', data: active() }],
      [],
    ],
    [
      'CR LF line ends; a lone CR does not end a line',
      'name,surname\r\nAda,Byron\r\nBob,Lee\rCarl,Moe\r\n',
      [
        { name: 'Ada', surname: 'Byron', data: active() },
        { name: 'Bob', surname: 'Lee\rCarl', data: active() },
      ],
      [],
    ],
    [
      'blank and white-space-only lines are dropped and not counted',
      '\n  \nname,email\n\nA,a@x\n \t \n,nobody@x\n\r\n,again@x\nB,b@x\n',
      [
        { name: 'A', surname: '-', email: 'a@x', data: active() },
        { name: 'B', surname: '-', email: 'b@x', data: active() },
      ],
      ['Row 2: skipped - no name column matched', 'Row 3: skipped - no name column matched'],
    ],
    ['empty text', '', [], [TOO_FEW_LINES]],
    ['header only', 'name,surname\n', [], [TOO_FEW_LINES]],
    ['header and blank lines only', 'name,surname\r\n\r\n   \n', [], [TOO_FEW_LINES]],
    ['one data line without header', 'Ada,Lovelace', [], [TOO_FEW_LINES]],
    [
      'quotation marks are ordinary characters and a quoted comma still splits',
      'name,surname,email\n"Smith, John",x@y\n',
      [{ name: '"Smith', surname: 'John"', email: 'x@y', data: active() }],
      [],
    ],
    [
      '"Full Name" is not a name column',
      'Full Name,Email\nAda Lovelace,a@x\nBob Lee,b@x\n',
      [],
      ['Row 1: skipped - no name column matched', 'Row 2: skipped - no name column matched'],
    ],
    [
      'a name alone is split at runs of white space; a single word gets "-"',
      'name\nMary  Ann Smith\nCher\n',
      [
        { name: 'Mary', surname: 'Ann Smith', data: active() },
        { name: 'Cher', surname: '-', data: active() },
      ],
      [],
    ],
    [
      'a name is not split when a surname is given',
      'name,last name\nMary Ann,Smith\n',
      [{ name: 'Mary Ann', surname: 'Smith', data: active() }],
      [],
    ],
    [
      'header names match in any case and with spaces around; values keep their case',
      'FIRST NAME , Last_Name,  E-Mail  \nADA , LoveLace , Ada@X.Org\n',
      [{ name: 'ADA', surname: 'LoveLace', email: 'Ada@X.Org', data: active() }],
      [],
    ],
    [
      '"name" wins over "first name" when non-empty, else falls back',
      'first name,name,surname\nFirst,Name,S\nFirst,,S\n',
      [
        { name: 'Name', surname: 'S', data: active() },
        { name: 'First', surname: 'S', data: active() },
      ],
      [],
    ],
    [
      'of two same-named columns the later cell is used, even when empty',
      'name,surname,name\nEarly,S,Late\nEarly,S,\n',
      [{ name: 'Late', surname: 'S', data: active() }],
      ['Row 2: skipped - no name column matched'],
    ],
    [
      'missing cells are empty, extra cells are ignored',
      'name,surname,email\nAda\nBob,Lee,b@x,extra,more\n',
      [
        { name: 'Ada', surname: '-', data: active() },
        { name: 'Bob', surname: 'Lee', email: 'b@x', data: active() },
      ],
      [],
    ],
    [
      'amounts in a ";" file; zero and text give none',
      'name;amount\nA;$1,234.50\nB;1.234,56\nC;12 EUR\nD;abc\nE;0\nF;-20\n',
      [
        { name: 'A', surname: '-', data: active({ totalDebt: 1234.5 }) },
        { name: 'B', surname: '-', data: active({ totalDebt: 1.23456 }) },
        { name: 'C', surname: '-', data: active({ totalDebt: 12 }) },
        { name: 'D', surname: '-', data: active() },
        { name: 'E', surname: '-', data: active() },
        { name: 'F', surname: '-', data: active({ totalDebt: -20 }) },
      ],
      [],
    ],
    [
      'the first non-empty alias in table order is taken for every field',
      'amount\ttotal\tdebt\ttotal_debt\ttotal debt\tfull address\tstreet address\taddress\ttelephone\tmobile\tphone number\tphone\temail address\te-mail\temail\tfirst\tlast\n' +
        '1\t2\t3\t4\t\tfull\tstreet\t\ttel\tmob\t\t\taddr@x\t\t\tFirst\tLast\n',
      [
        {
          name: 'First',
          surname: 'Last',
          email: 'addr@x',
          phone: 'mob',
          data: active({ address: 'street', totalDebt: 4 }),
        },
      ],
      [],
    ],
  ])('%s', (_, text, rows, errors) => {
    const result = readCsv(text);
    expect(result.rows).toEqual(rows);
    expect(result.errors).toEqual(errors);
  });

  it('puts the data members in the order address, totalDebt, status and leaves absent ones out', () => {
    const { rows } = readCsv('name,address,debt\nA,Here,5\nB,,\n');
    expect(Object.keys(rows[0])).toEqual(['name', 'surname', 'data']);
    expect(Object.keys(rows[0].data)).toEqual(['address', 'totalDebt', 'status']);
    expect(Object.keys(rows[1].data)).toEqual(['status']);
  });

  it('reports every nameless row, in file order', () => {
    const text = `name,email\n${Array.from({ length: 20 }, (_, i) => `,n${i}@x`).join('\n')}\n`;
    const { rows, errors } = readCsv(text);
    expect(rows).toEqual([]);
    expect(errors).toHaveLength(20);
    expect(errors[19]).toBe('Row 20: skipped - no name column matched');
  });
});

describe('startCsvRead: slices', () => {
  it('gives the same result in slices as at once, and counts its progress', () => {
    const text = 'name;surname\n' + Array.from({ length: 25 }, (_, i) => (i % 7 === 3 ? ';x\n' : `N${i};S${i}\n`)).join('');
    const reader = startCsvRead(text);
    expect(reader.total).toBe(25);
    const seen = [];
    while (!reader.step(4)) seen.push(reader.done);
    expect(seen).toEqual([4, 8, 12, 16, 20, 24]);
    expect(reader.done).toBe(25);
    expect(reader.result()).toEqual(readCsv(text));
  });

  it('is done at once for a file without data lines', () => {
    const reader = startCsvRead('name\n');
    expect(reader.total).toBe(0);
    expect(reader.step(10)).toBe(true);
    expect(reader.result()).toEqual({ rows: [], errors: [TOO_FEW_LINES] });
  });
});

describe('delimiterOf and amountOf', () => {
  it.each([
    ['a,b', ','],
    ['a;b,c', ';'],
    ['a\tb;c,d', '\t'],
    ['single', ','],
  ])('header %j splits at %j', (header, delimiter) => {
    expect(delimiterOf(header)).toBe(delimiter);
  });

  it.each([
    ['$1,234.50', 1234.5],
    ['1.234,56', 1.23456],
    ['12 EUR', 12],
    ['-20', -20],
    ['+7.5x', 7.5],
    ['.5', 0.5],
    ['3.', 3],
    ['1e3', 1000],
    ['2E-2 units', 0.02],
    ['4e', 4],
    ['$-0', null],
    ['0.00', null],
    ['abc', null],
    ['$', null],
    ['', null],
    ['USD 12', null],
    ['1e999', null],
  ])('%j gives %j', (cell, amount) => {
    expect(amountOf(cell)).toBe(amount);
  });
});
