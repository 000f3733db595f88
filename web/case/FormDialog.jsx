import { Button, Modal } from '../ui/primitives.jsx';
import { ErrorBox } from './formFields.jsx';

// The case forms in the shared dialog frame (title row with the close cross; a click on the
// backdrop does nothing and there is no key handling): an error box, the fields and the buttons
// "Cancel" and save. Both buttons are disabled while saving; the close cross is not. `wide` makes
// the box 480 pixels wide instead of 440.
export default function FormDialog({ title, wide = false, error, saving, saveLabel, onSave, onClose, children }) {
  return (
    <Modal
      open
      layout="titled"
      size={wide ? 'wide' : 'md'}
      closeOnOverlayClick={false}
      label={title}
      title={title}
      onClose={onClose}
      footer={
        <>
          <Button variant="ghost" disabled={saving} onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={saving} onClick={onSave}>
            {saving ? 'Saving...' : saveLabel}
          </Button>
        </>
      }
    >
      {error ? <ErrorBox text={error} /> : null}
      {children}
    </Modal>
  );
}
