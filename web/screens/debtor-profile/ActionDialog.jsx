import { localData } from '../../bridge/index.js';
import FormDialog from '../../case/FormDialog.jsx';
import { Field, FieldRow, TextArea } from '../../case/formFields.jsx';
import { TextInput } from '../../ui/primitives.jsx';
import { Choice } from './Section.jsx';
import { useRecordForm } from './formDialog.js';
import { ACTION_STATUSES, ACTION_TYPES, actionFormValues, actionRecord } from './recordRules.js';

export default function ActionDialog({ debtorId, editingId, initial, onSaved, onClose }) {
  const form = useRecordForm(() => actionFormValues(editingId, initial), [editingId, initial], {
    failureLine: 'Save action failed:',
    fixedText: 'Failed to save action',
    onSaved,
  });
  const { values, set } = form;

  const save = () =>
    form.save(async () => {
      const record = actionRecord(debtorId, values, editingId ? initial : null);
      return editingId ? localData.updateAction(editingId, record) : localData.insertAction(record);
    });

  return (
    <FormDialog
      title={editingId ? 'Edit Action' : 'Add Action'}
      wide
      error={form.message}
      saving={form.saving}
      saveLabel={editingId ? 'Save Changes' : 'Create Action'}
      onSave={save}
      onClose={onClose}
    >
      <FieldRow shares={[1, 1]}>
        <Field id="action-type" label="Type">
          <Choice id="action-type" value={values.type} options={ACTION_TYPES} onChange={set('type')} />
        </Field>
        <Field id="action-status" label="Status">
          <Choice id="action-status" value={values.status} options={ACTION_STATUSES} onChange={set('status')} />
        </Field>
      </FieldRow>
      <FieldRow shares={[1, 1]}>
        <Field id="action-assignee" label="Assigned To">
          <TextInput id="action-assignee" placeholder="Leave empty for now" value={values.assigned_to} onChange={set('assigned_to')} />
        </Field>
        <Field id="action-due" label="Due date">
          <TextInput id="action-due" type="date" value={values.due_date} onChange={set('due_date')} />
        </Field>
      </FieldRow>
      <Field id="action-description" label="Description">
        <TextArea id="action-description" value={values.description} onChange={set('description')} />
      </Field>
    </FormDialog>
  );
}
