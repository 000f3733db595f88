import { useRef, useState } from 'react';
import { useCommand, useMounted } from '../../ui/hooks.js';
import { MODES, fileIcon, progressShare, progressText, sizeText } from './uploadRules.js';
import { failureTextOf, successTextOf, uploadStructuredData, uploadUnstructuredData } from './uploadService.js';

const C = {
  accent: 'var(--color-accent)',
  accentTint: 'var(--color-accent-tint)',
  onAccent: 'var(--color-text-on-accent)',
  line: 'var(--color-border-sidebar)',
  ground: 'var(--color-bg-sidebar)',
  card: 'var(--color-bg-card)',
  strong: 'var(--color-text-heading)',
  normal: 'var(--color-text-normal)',
  muted: 'var(--color-text-muted)',
  description: 'var(--color-text-sidebar)',
  danger: 'var(--color-danger)',
  disabledGround: 'var(--color-border-sidebar)',
  disabledText: 'var(--color-text-faint)',
  successText: 'var(--color-notice-success-text)',
  successGround: 'var(--color-notice-success-bg)',
  errorText: 'var(--color-notice-error-text)',
  errorGround: 'var(--color-notice-error-bg)',
};

function ModeCard({ mode, selected, onSelect }) {
  const m = MODES[mode];
  return (
    <button
      type="button"
      onClick={onSelect}
      aria-pressed={selected}
      style={{
        textAlign: 'left',
        padding: 24,
        borderRadius: 8,
        cursor: 'pointer',
        background: selected ? C.accentTint : C.card,
        border: selected ? `2px solid ${C.accent}` : `1px solid ${C.line}`,
      }}
    >
      <div style={{ fontSize: 32, marginBottom: 8 }}>{m.icon}</div>
      <h3 style={{ fontSize: 18, fontWeight: 600, marginBottom: 4, color: selected ? C.accent : C.strong }}>{m.title}</h3>
      <p style={{ fontSize: 14, color: C.description, marginBottom: 4 }}>{m.line}</p>
      <p style={{ fontSize: 12, color: C.muted }}>{m.supported}</p>
    </button>
  );
}

function MessageBox({ text, colour, ground, prefix = '' }) {
  if (!text) return null;
  return (
    <div
      role={prefix ? 'alert' : 'status'}
      style={{ whiteSpace: 'pre-line', color: colour, background: ground, padding: 16, borderRadius: 6, marginBottom: 16, fontSize: 14 }}
    >
      {prefix}
      {text}
    </div>
  );
}

function Progress({ progress }) {
  const share = progressShare(progress);
  return (
    <div role="status" aria-live="polite" data-testid="upload-progress" style={{ marginTop: 12 }}>
      <div style={{ fontSize: 13, color: C.description, marginBottom: 6 }}>{progressText(progress)}</div>
      <div style={{ height: 6, borderRadius: 3, background: C.line, overflow: 'hidden' }}>
        <div
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={share === null ? undefined : Math.round(share * 100)}
          style={{
            height: '100%',
            width: share === null ? '100%' : `${Math.round(share * 100)}%`,
            background: C.accent,
            opacity: share === null ? 0.5 : 1,
          }}
        />
      </div>
    </div>
  );
}

export default function DataUploadScreen() {
  const [file, setFileState] = useState(null);
  // The chosen file as an upload's end sees it (a file may be chosen while an upload runs).
  const chosenFile = useRef(null);
  const setFile = (next) => {
    chosenFile.current = next;
    setFileState(next);
  };
  const [mode, setMode] = useState('structured');
  const [dataType, setDataType] = useState('csv');
  const [success, setSuccess] = useState('');
  const [progress, setProgress] = useState(null);
  // The error text is the command's message; `run` refuses a second upload while one runs,
  // also when both clicks come before the disabled button is drawn.
  const { busy: uploading, message: error, setMessage: setError, run } = useCommand();
  const chooser = useRef(null);
  const mounted = useMounted();

  const m = MODES[mode];
  const resetChooser = () => {
    if (chooser.current) chooser.current.value = '';
  };
  const take = (chosen) => {
    if (!chosen) return;
    setFile(chosen);
    setSuccess('');
    setError('');
  };

  const upload = () => {
    if (!file) {
      setError('Please select a file first');
      return;
    }
    const uploaded = file;
    run(
      async (show) => {
        setSuccess('');
        setProgress(null);
        try {
          const result =
            mode === 'structured'
              ? await uploadStructuredData(uploaded, dataType, { onProgress: (p) => mounted.current && setProgress(p) })
              : await uploadUnstructuredData(uploaded);
          if (!mounted.current) return;
          if (result.success) {
            setSuccess(successTextOf(result));
            // Only the file that was imported is put away; one chosen meanwhile stays chosen.
            if (chosenFile.current === uploaded) {
              setFile(null);
              resetChooser();
            }
          } else {
            show(failureTextOf(result));
          }
        } finally {
          if (mounted.current) setProgress(null);
        }
      },
      (failure) => failure?.message || 'Upload failed',
    );
  };

  const disabled = !file || uploading;
  return (
    <div>
      <h1 style={{ fontSize: 28, fontWeight: 500, color: C.strong, marginBottom: 8 }}>Data Upload</h1>
      <p style={{ fontSize: 16, color: C.description, marginBottom: 32 }}>
        Upload debtor data in structured or unstructured formats
      </p>

      <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 16, marginBottom: 24 }}>
        <ModeCard mode="structured" selected={mode === 'structured'} onSelect={() => setMode('structured')} />
        <ModeCard mode="unstructured" selected={mode === 'unstructured'} onSelect={() => setMode('unstructured')} />
      </div>

      <div
        data-testid="drop-zone"
        onDragOver={(e) => e.preventDefault()}
        onDrop={(e) => {
          e.preventDefault();
          take(e.dataTransfer?.files?.[0]);
        }}
        style={{
          border: `2px dashed ${C.line}`,
          background: C.ground,
          borderRadius: 8,
          padding: 40,
          textAlign: 'center',
          marginBottom: 24,
        }}
      >
        <div style={{ fontSize: 48, marginBottom: 16 }}>{fileIcon(file ? file.name : null)}</div>
        <p style={{ fontSize: 16, color: C.strong, marginBottom: 8 }}>
          {file ? file.name : 'Drag and drop your file here, or click to browse'}
        </p>
        <p style={{ fontSize: 14, color: C.muted, marginBottom: 16 }}>{m.supported}</p>
        <input
          ref={chooser}
          type="file"
          accept={m.accept}
          data-testid="file-chooser"
          style={{ display: 'none' }}
          onChange={(e) => take(e.target.files?.[0])}
        />
        <button
          type="button"
          onClick={() => chooser.current?.click()}
          style={{ background: C.accent, color: C.onAccent, padding: '10px 24px', borderRadius: 6, fontSize: 14, fontWeight: 500 }}
        >
          Browse Files
        </button>
      </div>

      {file ? (
        <div
          style={{
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'space-between',
            background: C.accentTint,
            padding: '12px 16px',
            borderRadius: 6,
            marginBottom: 24,
          }}
        >
          <span style={{ fontSize: 14, color: C.strong }}>
            <strong>{file.name}</strong> <span style={{ color: C.muted }}>{sizeText(file.size)}</span>
          </span>
          <button
            type="button"
            onClick={() => {
              setFile(null);
              resetChooser();
            }}
            style={{ color: C.danger, fontSize: 14, fontWeight: 500 }}
          >
            ✕ Remove
          </button>
        </div>
      ) : null}

      {mode === 'structured' && file ? (
        <div style={{ marginBottom: 24 }}>
          <label htmlFor="upload-data-type" style={{ display: 'block', fontSize: 14, fontWeight: 500, color: C.normal, marginBottom: 8 }}>
            Data Type
          </label>
          <select
            id="upload-data-type"
            value={dataType}
            onChange={(e) => setDataType(e.target.value)}
            style={{ padding: '8px 12px', border: `1px solid ${C.line}`, borderRadius: 6, fontSize: 14, background: C.card }}
          >
            <option value="csv">CSV</option>
            <option value="json">JSON</option>
          </select>
        </div>
      ) : null}

      <MessageBox text={success} colour={C.successText} ground={C.successGround} />
      <MessageBox text={error} colour={C.errorText} ground={C.errorGround} prefix="❌ " />

      <button
        type="button"
        onClick={upload}
        disabled={disabled}
        style={{
          padding: '12px 32px',
          borderRadius: 6,
          fontSize: 16,
          fontWeight: 500,
          background: disabled ? C.disabledGround : C.accent,
          color: disabled ? C.disabledText : C.onAccent,
          cursor: disabled ? 'default' : 'pointer',
        }}
      >
        {uploading ? 'Uploading...' : 'Upload File'}
      </button>
      {uploading && mode === 'structured' ? <Progress progress={progress} /> : null}

      <h2 style={{ fontSize: 18, fontWeight: 600, color: C.strong, marginTop: 40, marginBottom: 16 }}>
        Supported {m.heading} Formats
      </h2>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(200px, 1fr))', gap: 16 }}>
        {m.tiles.map(([icon, name, description]) => (
          <div key={name} style={{ background: C.card, border: `1px solid ${C.line}`, borderRadius: 8, padding: 16 }}>
            <div style={{ fontSize: 24, marginBottom: 8 }}>{icon}</div>
            <div style={{ fontSize: 14, fontWeight: 600, color: C.strong, marginBottom: 4 }}>{name}</div>
            <div style={{ fontSize: 13, color: C.muted }}>{description}</div>
          </div>
        ))}
      </div>
    </div>
  );
}
