import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../bridge/testBridge.js';
import { DOCUMENTS_LEFT_TEXT, deleteDebtorAndDocuments } from './deleteDebtor.js';

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => {
  removeFakeBridge();
  vi.restoreAllMocks();
});

const docs = [{ id: 'doc1' }, { id: 'doc2' }];
const fail = (text) => () => {
  throw text;
};

describe('deleteDebtorAndDocuments', () => {
  it.each([
    ['deletes the debtor, then each of its documents', { delete_debtor: () => true, get_documents: () => docs, delete_document: () => true },
      null, ['delete_debtor', 'get_documents', 'delete_document', 'delete_document']],
    ['touches no document when no debtor was deleted', { delete_debtor: () => false }, null, ['delete_debtor']],
    ['reports documents left behind when listing fails', { delete_debtor: () => true, get_documents: fail('Database not unlocked') },
      DOCUMENTS_LEFT_TEXT, ['delete_debtor', 'get_documents']],
    ['reports documents left behind when one delete fails', { delete_debtor: () => true, get_documents: () => docs, delete_document: fail('Query returned no rows') },
      DOCUMENTS_LEFT_TEXT, ['delete_debtor', 'get_documents', 'delete_document']],
  ])('%s', async (_name, handlers, answer, commands) => {
    const calls = installFakeBridge(handlers);
    await expect(deleteDebtorAndDocuments('d1')).resolves.toBe(answer);
    expect(calls.map((c) => c.cmd)).toEqual(commands);
    if (commands.includes('get_documents')) expect(calls[1].args).toEqual({ entityId: 'd1', entityType: 'debtor' });
  });

  it('passes a failed debtor delete on and deletes no document', async () => {
    const calls = installFakeBridge({ delete_debtor: fail('Database not unlocked') });
    await expect(deleteDebtorAndDocuments('d1')).rejects.toBe('Database not unlocked');
    expect(calls.map((c) => c.cmd)).toEqual(['delete_debtor']);
  });
});
