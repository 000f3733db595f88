import { useEffect, useRef, useState } from 'react';
import { X } from 'lucide-react';
import { hasFields, initialValues, inputType } from './connectorRules.js';

function Field({ group, field, value, onChange }) {
  const id = `connector-${group}-${field.name}`;
  return (
    <div className="connectors-field">
      <label htmlFor={id} className="connectors-field__label">
        {field.label}
        {field.required ? <span className="connectors-field__required"> *</span> : null}
      </label>
      <input
        id={id}
        className="input"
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
      <div className="connectors-dialog__heading">{heading}</div>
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
    <div className="connectors-dialog__backdrop connectors-dialog__backdrop--credential" onClick={onClose}>
      <form
        className="connectors-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={`Configure ${connectorName}`}
        onClick={(e) => e.stopPropagation()}
        onSubmit={submit}
      >
        <div className="connectors-dialog__header">
          <div className="connectors-dialog__title">Configure {connectorName}</div>
          <button type="button" className="connectors-dialog__close" aria-label="Close" onClick={onClose}>
            <X size={18} aria-hidden="true" />
          </button>
        </div>
        <div className="connectors-dialog__body">
          {withFields ? (
            <>
              <p className="connectors-dialog__lead">Enter your credentials for {provider}.</p>
              <FieldGroup heading="Credentials" group="credential" fields={credentialFields} values={credentials} onChange={setCredentials} />
              <FieldGroup heading="Configuration" group="configuration" fields={configurationFields} values={configuration} onChange={setConfiguration} />
            </>
          ) : (
            <p className="connectors-dialog__lead">No configuration available for {connectorName}.</p>
          )}
        </div>
        <div className="connectors-dialog__footer">
          <button type="button" className="connectors-btn connectors-btn--ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="connectors-btn connectors-btn--primary" disabled={saving || !withFields}>
            {saving ? 'Saving...' : 'Connect'}
          </button>
        </div>
      </form>
    </div>
  );
}
