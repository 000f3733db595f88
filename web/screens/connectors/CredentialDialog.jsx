import { useEffect, useRef, useState } from 'react';
import { Modal, TextInput } from '../../ui/primitives.jsx';
import { GHOST_BUTTON, PRIMARY_BUTTON } from './buttons.js';
import { hasFields, initialValues, inputType } from './connectorRules.js';

function Field({ group, field, value, onChange }) {
  const id = `connector-${group}-${field.name}`;
  return (
    <div className="flex flex-col gap-gap-2xs">
      <label htmlFor={id} className="text-label font-medium text-text-normal">
        {field.label}
        {field.required ? <span className="text-danger"> *</span> : null}
      </label>
      <TextInput
        id={id}
        type={inputType(field.type)}
        value={value ?? ''}
        placeholder={field.placeholder}
        required={Boolean(field.required)}
        onChange={(e) => onChange(field.name, e.target.value)}
      />
    </div>
  );
}

// One list of the schema under its heading (nothing when the list is empty); each keystroke
// stores the input's text under the field's name.
function FieldGroup({ heading, group, fields, values, onChange }) {
  if (fields.length === 0) return null;
  return (
    <>
      <div className="font-semibold">{heading}</div>
      {fields.map((f) => (
        <Field key={`${group}-${f.name}`} group={group} field={f} value={values[f.name]} onChange={(name, v) => onChange((all) => ({ ...all, [name]: v }))} />
      ))}
    </>
  );
}

// The form of the own-account tier, drawn from the connector's credential schema. onSave gets
// the configuration values and the credential values, in that order, and is awaited.
export default function CredentialDialog({ isOpen, onClose, onSave, connectorName, provider, credentialSchema }) {
  const [configuration, setConfiguration] = useState({});
  const [credentials, setCredentials] = useState({});
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);

  useEffect(() => {
    if (isOpen) {
      setConfiguration(initialValues(credentialSchema?.configuration));
      setCredentials(initialValues(credentialSchema?.credentials));
    } else {
      setConfiguration({});
      setCredentials({});
    }
  }, [isOpen]);

  if (!isOpen) return null;
  const withFields = hasFields(credentialSchema);
  const credentialFields = credentialSchema?.credentials ?? [];
  const configurationFields = credentialSchema?.configuration ?? [];

  const submit = async (e) => {
    e.preventDefault();
    if (!withFields || savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    try {
      await onSave(configuration, credentials);
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  return (
    <Modal
      open
      as="form"
      layout="divided"
      dim="half"
      label={`Configure ${connectorName}`}
      onClose={onClose}
      onSubmit={submit}
      title={`Configure ${connectorName}`}
      footer={
        <>
          <button type="button" className={GHOST_BUTTON} onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className={PRIMARY_BUTTON} disabled={saving || !withFields}>
            {saving ? 'Saving...' : 'Connect'}
          </button>
        </>
      }
    >
      {withFields ? (
        <>
          <p className="text-text-normal">Enter your credentials for {provider}.</p>
          <FieldGroup heading="Credentials" group="credential" fields={credentialFields} values={credentials} onChange={setCredentials} />
          <FieldGroup heading="Configuration" group="configuration" fields={configurationFields} values={configuration} onChange={setConfiguration} />
        </>
      ) : (
        <p className="text-text-normal">No configuration available for {connectorName}.</p>
      )}
    </Modal>
  );
}
