import { localData } from '../../bridge/index.js';
import FormDialog from '../../case/FormDialog.jsx';
import { Field, FieldRow, TextArea } from '../../case/formFields.jsx';
import { TextInput } from '../../ui/primitives.jsx';
import { Choice } from './Section.jsx';
import { useRecordForm } from './formDialog.js';
import { COMMUNICATION_TYPES, DIRECTIONS, communicationFormValues, communicationRecord, parseDuration } from './recordRules.js';

export default function CommunicationDialog({ debtorId, initial, onSaved, onClose }) {
  const form = useRecordForm(() => communicationFormValues(initial), [initial], {
    failureLine: 'Save communication failed:',
    fixedText: 'Failed to save communication',
    onSaved,
  });
  const { values, set } = form;

  const save = () =>
    form.save(async (show) => {
      const read = parseDuration(values.type, values.duration);
      if (read.problem) {
        show(read.problem);
        return undefined;
      }
      return localData.insertCommunication(communicationRecord(debtorId, values, read.duration));
    });

  return (
    <FormDialog
      title="Log Communication"
      error={form.message}
      saving={form.saving}
      saveLabel="Log Communication"
      onSave={save}
      onClose={onClose}
    >
      <FieldRow shares={[1, 1]}>
        <Field id="comm-type" label="Type">
          <Choice id="comm-type" value={values.type} options={COMMUNICATION_TYPES} onChange={set('type')} />
        </Field>
        <Field id="comm-direction" label="Direction">
          <Choice id="comm-direction" value={values.direction} options={DIRECTIONS} onChange={set('direction')} />
        </Field>
      </FieldRow>
      <Field id="comm-content" label="Content">
        <TextArea id="comm-content" value={values.content} onChange={set('content')} />
      </Field>
      {values.type === 'CALL' ? (
        <Field id="comm-duration" label="Duration (seconds, optional)">
          <TextInput id="comm-duration" type="number" min="0" step="1" value={values.duration} onChange={set('duration')} />
        </Field>
      ) : null}
    </FormDialog>
  );
}
