import { useEffect, useState } from 'react';
import { localData } from '../bridge/index.js';
import { TextInput } from '../ui/primitives.jsx';
import { useCommand } from '../ui/hooks.js';
import { failureOrFixed } from '../ui/messages.js';
import FormDialog from './FormDialog.jsx';
import { Field } from './formFields.jsx';
import { debtorFormProblem, debtorFormValues } from './debtorRules.js';

// The debtor form, used by the Collections list ("Add Debtor", a row's edit button) and by the
// debtor profile ("Edit"). Texts go as typed; `data` goes back exactly as it was loaded.
export default function DebtorDialog({ editingId, initial, onSaved, onClose }) {
  const [values, setValues] = useState(() => debtorFormValues(editingId, initial));
  const { busy: saving, message, setMessage, run } = useCommand();

  useEffect(() => {
    setValues(debtorFormValues(editingId, initial));
    setMessage('');
  }, [editingId, initial, setMessage]);

  const set = (key) => (event) => setValues((v) => ({ ...v, [key]: event.target.value }));

  const save = () =>
    run(
      async (show) => {
        const problem = debtorFormProblem(values);
        if (problem) {
          show(problem);
          return;
        }
        try {
          const saved = editingId ? await localData.updateDebtor(editingId, values) : await localData.insertDebtor(values);
          onSaved(saved);
        } catch (failure) {
          console.error('Save failed:', failure);
          throw failure;
        }
      },
      (failure) => failureOrFixed(failure, 'Failed to save debtor'),
    );

  return (
    <FormDialog
      title={editingId ? 'Edit Debtor' : 'Add Debtor'}
      error={message}
      saving={saving}
      saveLabel={editingId ? 'Save Changes' : 'Create Debtor'}
      onSave={save}
      onClose={onClose}
    >
      <Field id="debtor-name" label="Name *">
        <TextInput id="debtor-name" value={values.name} onChange={set('name')} />
      </Field>
      <Field id="debtor-surname" label="Surname *">
        <TextInput id="debtor-surname" value={values.surname} onChange={set('surname')} />
      </Field>
      <Field id="debtor-email" label="Email">
        <TextInput id="debtor-email" type="email" value={values.email} onChange={set('email')} />
      </Field>
      <Field id="debtor-phone" label="Phone">
        <TextInput id="debtor-phone" value={values.phone} onChange={set('phone')} />
      </Field>
    </FormDialog>
  );
}
