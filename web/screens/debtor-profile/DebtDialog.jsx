import { localData } from '../../bridge/index.js';
import FormDialog from '../../case/FormDialog.jsx';
import { Field, FieldRow } from '../../case/formFields.jsx';
import { TextInput } from '../../ui/primitives.jsx';
import { Choice } from './Section.jsx';
import { AMOUNT_PROBLEM, CURRENCIES, DEBT_STATUSES, debtFormValues, debtRecord, parseAmount } from './debtRules.js';
import { useRecordForm } from './formDialog.js';

// `change(send)` runs the save and the page's reloads after it (the debt list and the debtor).
export default function DebtDialog({ debtorId, editingId, initial, change, onSaved, onClose }) {
  const form = useRecordForm(() => debtFormValues(editingId, initial), [editingId, initial], {
    failureLine: 'Save debt failed:',
    fixedText: 'Failed to save debt',
    onSaved,
  });
  const { values, set } = form;

  const save = () =>
    form.save(async (show) => {
      const amount = parseAmount(values.amount);
      if (amount === null) {
        show(AMOUNT_PROBLEM);
        return undefined;
      }
      const record = debtRecord(debtorId, values, amount, editingId ? initial : null);
      return change(() => (editingId ? localData.updateDebt(editingId, record) : localData.insertDebt(record)));
    });

  return (
    <FormDialog
      title={editingId ? 'Edit Debt' : 'Add Debt'}
      error={form.message}
      saving={form.saving}
      saveLabel={editingId ? 'Save Changes' : 'Create Debt'}
      onSave={save}
      onClose={onClose}
    >
      <FieldRow shares={[2, 1]}>
        <Field id="debt-amount" label="Amount *">
          <TextInput id="debt-amount" type="number" min="0" step="0.01" value={values.amount} onChange={set('amount')} />
        </Field>
        <Field id="debt-currency" label="Currency">
          <Choice id="debt-currency" value={values.currency} options={CURRENCIES} onChange={set('currency')} />
        </Field>
      </FieldRow>
      <FieldRow shares={[1, 1]}>
        <Field id="debt-status" label="Status">
          <Choice id="debt-status" value={values.status} options={DEBT_STATUSES} onChange={set('status')} />
        </Field>
        <Field id="debt-due" label="Due date">
          <TextInput id="debt-due" type="date" value={values.due_date} onChange={set('due_date')} />
        </Field>
      </FieldRow>
      <Field id="debt-description" label="Description">
        <TextInput id="debt-description" value={values.description} onChange={set('description')} />
      </Field>
    </FormDialog>
  );
}
