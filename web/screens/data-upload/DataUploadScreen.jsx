import { useRef, useState } from 'react';
import { Card, PageHead } from '../../ui/primitives.jsx';
import { useCommand, useMounted } from '../../ui/hooks.js';
import { MODES, fileIcon, progressShare, progressText, sizeText } from './uploadRules.js';
import { failureTextOf, successTextOf, uploadStructuredData, uploadUnstructuredData } from './uploadService.js';

function ModeCard({ mode, selected, onSelect }) {
  const m = MODES[mode];
  return (
    <button
      type="button"
      onClick={onSelect}
      aria-pressed={selected}
      className={`text-left p-6 rounded-lg cursor-pointer ${selected ? 'bg-accent-tint border-2 border-accent' : 'bg-bg-card border border-border-sidebar'}`}
    >
      <div className="text-[32px] mb-2">{m.icon}</div>
      <h3 className={`text-section-heading font-semibold mb-1 ${selected ? 'text-accent' : 'text-text-heading'}`}>{m.title}</h3>
      <p className="text-body text-text-sidebar mb-1">{m.line}</p>
      <p className="text-label-sm text-text-muted">{m.supported}</p>
    </button>
  );
}

const MESSAGE_TONES = {
  success: 'text-notice-success-text bg-notice-success-bg',
  error: 'text-notice-error-text bg-notice-error-bg',
};

function MessageBox({ text, tone, prefix = '' }) {
  if (!text) return null;
  return (
    <div role={prefix ? 'alert' : 'status'} className={`${MESSAGE_TONES[tone]} whitespace-pre-line p-4 rounded-nav-item mb-4 text-body`}>
      {prefix}
      {text}
    </div>
  );
}

function Progress({ progress }) {
  const share = progressShare(progress);
  return (
    <div role="status" aria-live="polite" data-testid="upload-progress" className="mt-3">
      <div className="text-label text-text-sidebar mb-1.5">{progressText(progress)}</div>
      <div className="h-1.5 rounded-[3px] bg-border-sidebar overflow-hidden">
        <div
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={share === null ? undefined : Math.round(share * 100)}
          className={`h-full bg-accent ${share === null ? 'opacity-50' : ''}`}
          style={{ width: share === null ? '100%' : `${Math.round(share * 100)}%` }}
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
      <PageHead
        tone="report"
        title="Data Upload"
        subtitle="Upload debtor data in structured or unstructured formats"
        subtitleClassName="mb-8"
      />

      <div className="grid grid-cols-[1fr_1fr] gap-4 mb-6">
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
        className="border-2 border-dashed border-border-sidebar bg-bg-sidebar rounded-lg p-10 text-center mb-6"
      >
        <div className="text-[48px] mb-4">{fileIcon(file ? file.name : null)}</div>
        <p className="text-base text-text-heading mb-2">{file ? file.name : 'Drag and drop your file here, or click to browse'}</p>
        <p className="text-body text-text-muted mb-4">{m.supported}</p>
        <input
          ref={chooser}
          type="file"
          accept={m.accept}
          data-testid="file-chooser"
          className="hidden"
          onChange={(e) => take(e.target.files?.[0])}
        />
        <button
          type="button"
          onClick={() => chooser.current?.click()}
          className="bg-accent text-text-on-accent py-2.5 px-6 rounded-nav-item text-body font-medium"
        >
          Browse Files
        </button>
      </div>

      {file ? (
        <div className="flex items-center justify-between bg-accent-tint py-3 px-4 rounded-nav-item mb-6">
          <span className="text-body text-text-heading">
            <strong>{file.name}</strong> <span className="text-text-muted">{sizeText(file.size)}</span>
          </span>
          <button
            type="button"
            onClick={() => {
              setFile(null);
              resetChooser();
            }}
            className="text-danger text-body font-medium"
          >
            ✕ Remove
          </button>
        </div>
      ) : null}

      {mode === 'structured' && file ? (
        <div className="mb-6">
          <label htmlFor="upload-data-type" className="block text-body font-medium text-text-normal mb-2">
            Data Type
          </label>
          <select
            id="upload-data-type"
            value={dataType}
            onChange={(e) => setDataType(e.target.value)}
            className="py-2 px-3 border border-border-sidebar rounded-nav-item text-body bg-bg-card"
          >
            <option value="csv">CSV</option>
            <option value="json">JSON</option>
          </select>
        </div>
      ) : null}

      <MessageBox text={success} tone="success" />
      <MessageBox text={error} tone="error" prefix="❌ " />

      <button
        type="button"
        onClick={upload}
        disabled={disabled}
        className={`py-3 px-8 rounded-nav-item text-base font-medium ${
          disabled ? 'bg-border-sidebar text-text-faint cursor-default' : 'bg-accent text-text-on-accent cursor-pointer'
        }`}
      >
        {uploading ? 'Uploading...' : 'Upload File'}
      </button>
      {uploading && mode === 'structured' ? <Progress progress={progress} /> : null}

      <h2 className="text-section-heading font-semibold text-text-heading mt-10 mb-4">Supported {m.heading} Formats</h2>
      <div className="grid grid-cols-[repeat(auto-fill,minmax(200px,1fr))] gap-4">
        {m.tiles.map(([icon, name, description]) => (
          <Card key={name} className="p-4">
            <div className="text-[24px] mb-2">{icon}</div>
            <div className="text-body font-semibold text-text-heading mb-1">{name}</div>
            <div className="text-label text-text-muted">{description}</div>
          </Card>
        ))}
      </div>
    </div>
  );
}
