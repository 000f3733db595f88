import { useState } from 'react';
import { dialog, setup } from '../../bridge/index.js';
import { useCommand, useMounted } from '../../ui/hooks.js';
import { Button, Card as Box, ErrorBanner, FieldLabel, TextInput } from '../../ui/primitives.jsx';
import { failureText } from '../../ui/messages.js';
import { SAVE_DIALOG_OPTIONS, exportProblem } from '../../ui/enrollmentExport.js';

function Card({ title, description, error, success, children }) {
  return (
    <Box as="section" data-testid="settings-card" className="p-6 mb-6">
      <h2 className="text-section-heading font-medium mb-2">{title}</h2>
      <p className="text-body text-text-sidebar mb-4">{description}</p>
      <ErrorBanner message={error} />
      {success ? <div data-testid="settings-success" className="text-body-sm text-success-note-text bg-success-note-bg rounded-nav-item p-3 mb-4 break-all">{success}</div> : null}
      {children}
    </Box>
  );
}

// Each card has its own busy flag, error and success text: the two work independently.
function SyncCard() {
  const { busy, message, run } = useCommand();
  const [success, setSuccess] = useState('');
  const mounted = useMounted();

  const enable = () =>
    run(async () => {
      setSuccess('');
      await setup.enableSync();
      if (mounted.current) setSuccess('Sync enabled.');
    });

  return (
    <Card
      title="Sync & Enrollment"
      description="Enable encrypted sync for this organization. This generates the key that protects data traveling between your devices."
      error={message}
      success={success}
    >
      <div className="flex flex-wrap gap-2">
        <Button onClick={enable} disabled={busy}>
          {busy ? 'Enabling...' : 'Enable Sync'}
        </Button>
      </div>
    </Card>
  );
}

function ExportCard() {
  const { busy, message, setMessage, run } = useCommand();
  const [success, setSuccess] = useState('');
  const [path, setPath] = useState('');
  const [passphrase, setPassphrase] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const mounted = useMounted();

  // Clears the error only: a success line of an earlier export stays.
  const choose = async () => {
    setMessage('');
    try {
      const chosen = await dialog.save(SAVE_DIALOG_OPTIONS);
      if (mounted.current && typeof chosen === 'string' && chosen !== '') setPath(chosen);
    } catch (failure) {
      setMessage(failureText(failure));
    }
  };

  const exportPackage = () =>
    run(async (show) => {
      setSuccess('');
      const problem = exportProblem(path, passphrase, confirmation);
      if (problem) {
        show(problem);
        return;
      }
      const written = await setup.exportEnrollmentPackage(passphrase, path);
      if (mounted.current) {
        setSuccess(`Exported to ${written}`);
        setPassphrase('');
        setConfirmation('');
      }
    });
  return (
    <Card
      title="Export Enrollment Package"
      description="Generate an enrollment package for an Agent device. The passphrase will be required when the Agent imports the package."
      error={message}
      success={success}
    >
      <div className="mb-3">
        <FieldLabel htmlFor="settings-export-path">Package file</FieldLabel>
        <TextInput id="settings-export-path" value={path} readOnly placeholder="Click Choose File" disabled={busy} />
      </div>
      <div className="mb-3">
        <Button variant="ghost" fullWidth onClick={choose} disabled={busy}>
          Choose File
        </Button>
      </div>
      <div className="mb-3">
        <FieldLabel htmlFor="settings-export-pass">Passphrase</FieldLabel>
        <TextInput
          id="settings-export-pass"
          type="password"
          value={passphrase}
          onChange={(e) => setPassphrase(e.target.value)}
          placeholder="At least 8 characters"
          disabled={busy}
        />
      </div>
      <div className="mb-3">
        <FieldLabel htmlFor="settings-export-pass-confirm">Confirm Passphrase</FieldLabel>
        <TextInput
          id="settings-export-pass-confirm"
          type="password"
          value={confirmation}
          onChange={(e) => setConfirmation(e.target.value)}
          disabled={busy}
        />
      </div>
      <div className="flex flex-wrap gap-2">
        <Button onClick={exportPackage} disabled={busy}>
          {busy ? 'Exporting...' : 'Export Package'}
        </Button>
      </div>
    </Card>
  );
}

export default function SettingsScreen() {
  return (
    <div className="max-w-[900px] p-8">
      <h1 className="text-page-title-lg font-medium text-text-strong mb-6">Settings</h1>
      <SyncCard />
      <ExportCard />
    </div>
  );
}
