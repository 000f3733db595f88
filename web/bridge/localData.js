import { invoke } from './invoke.js';
import { listMessageSize } from './messageSize.js';

// Case-record wrappers. None of them catches anything: every failure reaches the screen.
// The input mappings send exactly the keys the native input records decode.

export function debtorInput(d) {
  return {
    name: d.name,
    surname: d.surname,
    email: d.email ?? null,
    phone: d.phone ?? null,
    data: d.data ?? {},
  };
}

export function debtInput(d) {
  return {
    debtor_id: d.debtor_id,
    amount: d.amount,
    currency: d.currency ?? null,
    status: d.status ?? null,
    due_date: d.due_date ?? null,
    description: d.description ?? null,
    data: d.data ?? null,
  };
}

export function communicationInput(c) {
  return {
    debtor_id: c.debtor_id,
    type: c.type,
    direction: c.direction,
    content: c.content ?? null,
    duration: c.duration ?? null,
    data: c.data ?? null,
  };
}

export function actionInput(a) {
  return {
    debtor_id: a.debtor_id,
    type: a.type,
    status: a.status ?? null,
    assigned_to: a.assigned_to ?? null,
    due_date: a.due_date ?? null,
    description: a.description ?? null,
    data: a.data ?? null,
  };
}

/** Counts the size of the `bulkInsertDebtors` message for its records, one record at a time. */
export const bulkInsertDebtorsSize = () => listMessageSize('bulk_insert_debtors', 'inputs', debtorInput);

export const localData = {
  getDebtors: () => invoke('get_debtors'),
  getDebtor: (id) => invoke('get_debtor', { id }),
  insertDebtor: (debtor) => invoke('insert_debtor', { input: debtorInput(debtor) }),
  bulkInsertDebtors: (list) => invoke('bulk_insert_debtors', { inputs: list.map(debtorInput) }),
  updateDebtor: (id, debtor) => invoke('update_debtor', { id, input: debtorInput(debtor) }),
  deleteDebtor: (id) => invoke('delete_debtor', { id }),
  searchDebtors: (query) => invoke('search_debtors', { query }),
  getDebtorCount: () => invoke('get_debtor_count'),
  getDashboardStats: () => invoke('get_dashboard_stats'),
  uploadDocument: (input) => invoke('upload_document', { input }),
  getDocuments: (entityId, entityType) => invoke('get_documents', { entityId, entityType: entityType ?? null }),
  deleteDocument: (id) => invoke('delete_document', { id }),
  getDebts: (debtorId) => invoke('get_debts', { debtorId }),
  insertDebt: (debt) => invoke('insert_debt', { input: debtInput(debt) }),
  updateDebt: (id, debt) => invoke('update_debt', { id, input: debtInput(debt) }),
  deleteDebt: (id) => invoke('delete_debt', { id }),
  getCommunications: (debtorId) => invoke('get_communications', { debtorId }),
  insertCommunication: (c) => invoke('insert_communication', { input: communicationInput(c) }),
  deleteCommunication: (id) => invoke('delete_communication', { id }),
  getActions: (debtorId) => invoke('get_actions', { debtorId }),
  insertAction: (a) => invoke('insert_action', { input: actionInput(a) }),
  updateAction: (id, a) => invoke('update_action', { id, input: actionInput(a) }),
  deleteAction: (id) => invoke('delete_action', { id }),
  syncEngineStatus: () => invoke('sync_engine_status'),
  getDisclosureText: () => invoke('get_disclosure_text'),
  async setDisclosureText(text) {
    await invoke('set_disclosure_text', { text });
  },
};
