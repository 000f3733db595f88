import { describe, expect, it } from 'vitest';
import { debtorFormProblem, debtorFormValues, deleteDebtorQuestion, listedName, orDash } from './debtorRules.js';

const stored = {
  id: 'd1',
  name: ' Ann ',
  surname: 'Lee',
  email: null,
  phone: '',
  data: { address: { city: 'Cebu' }, debts: [{ id: 't1', amount: 5 }], opt_out: true },
};

describe('debtorFormValues', () => {
  it.each([
    ['a new debtor', null, null, { name: '', surname: '', email: '', phone: '', data: {} }],
    ['an id without a record', 'd1', null, { name: '', surname: '', email: '', phone: '', data: {} }],
    ['a record without an id', null, stored, { name: '', surname: '', email: '', phone: '', data: {} }],
    ['an edit keeps names as they are, null e-mail becomes empty, data whole', 'd1', stored,
      { name: ' Ann ', surname: 'Lee', email: '', phone: '', data: stored.data }],
    ['null data becomes an empty object', 'd1', { ...stored, data: null }, { name: ' Ann ', surname: 'Lee', email: '', phone: '', data: {} }],
  ])('%s', (_name, id, initial, expected) => {
    expect(debtorFormValues(id, initial)).toEqual(expected);
  });

  it('gives every new form its own data object', () => {
    expect(debtorFormValues(null, null).data).not.toBe(debtorFormValues(null, null).data);
  });
});

describe('debtorFormProblem', () => {
  it.each([
    ['Ann', 'Lee', null],
    ['  Ann ', ' Lee', null],
    ['', 'Lee', 'Name and surname are required'],
    ['Ann', '   ', 'Name and surname are required'],
    ['\t', 'Lee', 'Name and surname are required'],
  ])('%j %j -> %j', (name, surname, expected) => {
    expect(debtorFormProblem({ name, surname, email: '', phone: '', data: {} })).toBe(expected);
  });
});

describe('texts', () => {
  it.each([
    [{ name: 'Ann', surname: 'Lee' }, 'Delete debtor "Ann Lee"? This also deletes their documents.', 'Lee, Ann'],
    [{ name: ' Ann ', surname: 'Lee  ' }, 'Delete debtor "Ann  Lee"? This also deletes their documents.', 'Lee  ,  Ann '],
  ])('%j', (debtor, question, listed) => {
    expect(deleteDebtorQuestion(debtor)).toBe(question);
    expect(listedName(debtor)).toBe(listed);
  });

  it.each([[null, '—'], [undefined, '—'], ['', '—'], [' ', ' '], ['a@b', 'a@b']])('orDash(%j) = %j', (v, shown) => {
    expect(orDash(v)).toBe(shown);
  });
});
