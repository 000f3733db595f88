import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge } from './testBridge.js';
import { localData } from './localData.js';
import { dialog, session } from './session.js';

afterEach(removeFakeBridge);

const debtor = { name: 'Ann', surname: 'Lee', extra: 'dropped', id: 'not sent' };
const fullDebt = {
  debtor_id: 'd1',
  amount: 12.5,
  currency: 'EUR',
  status: 'ACTIVE',
  due_date: '2026-01-02T00:00:00.000Z',
  description: 'x',
  data: { a: 1 },
  id: 'not sent',
};

const cases = [
  ['getDebtors', [], 'get_debtors', {}],
  ['getDebtor', ['d1'], 'get_debtor', { id: 'd1' }],
  ['insertDebtor', [debtor], 'insert_debtor', { input: { name: 'Ann', surname: 'Lee', email: null, phone: null, data: {} } }],
  [
    'updateDebtor',
    ['d1', { ...debtor, email: '', phone: '555', data: { k: 'v' } }],
    'update_debtor',
    { id: 'd1', input: { name: 'Ann', surname: 'Lee', email: '', phone: '555', data: { k: 'v' } } },
  ],
  [
    'bulkInsertDebtors',
    [[debtor, { name: 'Bo', surname: 'Ma', email: 'b@x' }]],
    'bulk_insert_debtors',
    {
      inputs: [
        { name: 'Ann', surname: 'Lee', email: null, phone: null, data: {} },
        { name: 'Bo', surname: 'Ma', email: 'b@x', phone: null, data: {} },
      ],
    },
  ],
  ['deleteDebtor', ['d1'], 'delete_debtor', { id: 'd1' }],
  ['searchDebtors', ['%an_'], 'search_debtors', { query: '%an_' }],
  ['getDebtorCount', [], 'get_debtor_count', {}],
  ['getDashboardStats', [], 'get_dashboard_stats', {}],
  ['uploadDocument', [{ entity_id: 'e', anything: 1 }], 'upload_document', { input: { entity_id: 'e', anything: 1 } }],
  ['getDocuments', ['e1'], 'get_documents', { entityId: 'e1', entityType: null }],
  ['getDocuments', ['e1', 'debtor'], 'get_documents', { entityId: 'e1', entityType: 'debtor' }],
  ['deleteDocument', ['doc'], 'delete_document', { id: 'doc' }],
  ['getDebts', ['d1'], 'get_debts', { debtorId: 'd1' }],
  [
    'insertDebt',
    [{ debtor_id: 'd1', amount: 5 }],
    'insert_debt',
    { input: { debtor_id: 'd1', amount: 5, currency: null, status: null, due_date: null, description: null, data: null } },
  ],
  [
    'updateDebt',
    ['t1', fullDebt],
    'update_debt',
    {
      id: 't1',
      input: {
        debtor_id: 'd1',
        amount: 12.5,
        currency: 'EUR',
        status: 'ACTIVE',
        due_date: '2026-01-02T00:00:00.000Z',
        description: 'x',
        data: { a: 1 },
      },
    },
  ],
  ['deleteDebt', ['t1'], 'delete_debt', { id: 't1' }],
  ['getCommunications', ['d1'], 'get_communications', { debtorId: 'd1' }],
  [
    'insertCommunication',
    [{ debtor_id: 'd1', type: 'CALL', direction: 'INBOUND', duration: 0, junk: true }],
    'insert_communication',
    { input: { debtor_id: 'd1', type: 'CALL', direction: 'INBOUND', content: null, duration: 0, data: null } },
  ],
  ['deleteCommunication', ['c1'], 'delete_communication', { id: 'c1' }],
  ['getActions', ['d1'], 'get_actions', { debtorId: 'd1' }],
  [
    'insertAction',
    [{ debtor_id: 'd1', type: 'CALL' }],
    'insert_action',
    {
      input: { debtor_id: 'd1', type: 'CALL', status: null, assigned_to: null, due_date: null, description: null, data: null },
    },
  ],
  [
    'updateAction',
    ['a1', { debtor_id: 'd1', type: 'VISIT', status: 'DONE', assigned_to: 'u', data: { x: 1 } }],
    'update_action',
    {
      id: 'a1',
      input: { debtor_id: 'd1', type: 'VISIT', status: 'DONE', assigned_to: 'u', due_date: null, description: null, data: { x: 1 } },
    },
  ],
  ['deleteAction', ['a1'], 'delete_action', { id: 'a1' }],
  ['syncEngineStatus', [], 'sync_engine_status', {}],
  ['getDisclosureText', [], 'get_disclosure_text', {}],
  ['setDisclosureText', [null], 'set_disclosure_text', { text: null }],
];

describe('localData wrappers', () => {
  it.each(cases)('%s sends the right command and argument object', async (wrapper, args, cmd, sent) => {
    const calls = installFakeBridge({ [cmd]: () => 'answer' });
    await localData[wrapper](...args);
    expect(calls).toEqual([{ cmd, args: sent }]);
    // Keys travel in the documented order.
    expect(JSON.stringify(calls[0].args)).toBe(JSON.stringify(sent));
  });

  it.each(cases)('%s passes the command failure on unchanged', async (wrapper, args, cmd) => {
    installFakeBridge({
      [cmd]: () => {
        throw 'Database not unlocked';
      },
    });
    await expect(localData[wrapper](...args)).rejects.toBe('Database not unlocked');
  });

  it('setDisclosureText resolves with no value while the rest pass the result on', async () => {
    installFakeBridge({ set_disclosure_text: () => null, delete_debtor: () => false });
    await expect(localData.setDisclosureText('t')).resolves.toBeUndefined();
    await expect(localData.deleteDebtor('d')).resolves.toBe(false);
  });
});

describe('session and dialog wrappers', () => {
  it.each([
    [() => session.databaseExists(), 'database_exists', {}, false, false],
    [() => session.unlock('pw'), 'unlock_database', { password: 'pw' }, null, undefined],
    [() => dialog.save({ defaultPath: 'a.quild' }), 'plugin:dialog|save', { options: { defaultPath: 'a.quild' } }, '/tmp/a.quild', '/tmp/a.quild'],
  ])('%#: sends %s and answers as the table says', async (call, cmd, sent, answer, expected) => {
    const calls = installFakeBridge({ [cmd]: () => answer });
    await expect(call()).resolves.toBe(expected);
    expect(calls).toEqual([{ cmd, args: sent }]);
  });

  it('passes failures on unchanged', async () => {
    installFakeBridge({
      unlock_database: () => {
        throw 'Incorrect password';
      },
    });
    await expect(session.unlock('x')).rejects.toBe('Incorrect password');
  });
});
