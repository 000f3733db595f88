import { useEffect, useState } from 'react';
import { useCommand } from '../../ui/hooks.js';
import { failureOrFixed } from '../../ui/messages.js';

/**
 * State of one of the profile's record forms: its values (set from `fill()` when the form opens
 * and whenever `deps` change, clearing the message), a setter per field, and `save(send)`,
 * which runs one save at a time: `send(show)` checks, sends and answers the result; a refusal
 * is shown through `show`, a failure writes `failureLine` and shows the fixed text.
 */
export function useRecordForm(fill, deps, { failureLine, fixedText, onSaved }) {
  const [values, setValues] = useState(fill);
  const command = useCommand();
  const { setMessage, run } = command;
  useEffect(() => {
    setValues(fill());
    setMessage('');
  }, deps);

  const set = (key) => (event) => setValues((v) => ({ ...v, [key]: event.target.value }));
  const save = (send) =>
    run(
      async (show) => {
        let result;
        try {
          result = await send(show);
        } catch (failure) {
          console.error(failureLine, failure);
          throw failure;
        }
        if (result !== undefined) onSaved(result);
      },
      (failure) => failureOrFixed(failure, fixedText),
    );
  return { values, set, save, saving: command.busy, message: command.message };
}
