import { useState } from 'react';
import { dialog, setup } from '../../bridge/index.js';
import { Button, ENTRY_CARD, ErrorBanner, FieldLabel, LogoBlock, TextInput } from '../../ui/primitives.jsx';
import { classList } from '../../ui/classList.js';
import { failureText } from '../../ui/messages.js';
import { useCommand } from '../../ui/hooks.js';
import { SAVE_DIALOG_OPTIONS, STEPS, SUBTITLES, enableCountsAsDone, exportProblem } from './wizardRules.js';

const HINTS = {
  welcome:
    "Let's get this device set up. Two short steps: enable encrypted sync for your organization, then export an enrollment package for each Agent device.",
  sync: 'This generates the encryption key that protects data traveling between your devices. The key never leaves this organization.',
  export:
    'Choose where to save the enrollment package and set a passphrase. You will need both to enroll each Agent device.',
  done: 'Your enrollment package is ready. Store it safely and deliver it to each Agent device along with the passphrase.',
};

// The step's buttons share the row evenly.
const ACTIONS = 'flex gap-2 mt-4 [&>*]:flex-1';

export default function SetupWizard({ onComplete }) {
  const [step, setStep] = useState('welcome');
  const { busy, message, setMessage, run } = useCommand();
  const [passphrase, setPassphrase] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [packagePath, setPackagePath] = useState('');
  const [writtenPath, setWrittenPath] = useState('');

  const stepIndex = STEPS.indexOf(step);

  const enableSync = () =>
    run(async () => {
      try {
        await setup.enableSync();
      } catch (failure) {
        if (!enableCountsAsDone(failure)) throw failure;
      }
      setStep('export');
    });

  const chooseFile = async () => {
    setMessage('');
    try {
      const chosen = await dialog.save(SAVE_DIALOG_OPTIONS);
      if (typeof chosen === 'string' && chosen !== '') setPackagePath(chosen);
    } catch (failure) {
      setMessage(failureText(failure));
    }
  };

  const exportPackage = () =>
    run(async (show) => {
      const problem = exportProblem(packagePath, passphrase, confirmation);
      if (problem) {
        show(problem);
        return;
      }
      const written = await setup.exportEnrollmentPackage(passphrase, packagePath);
      setWrittenPath(typeof written === 'string' ? written : '');
      setStep('done');
    });

  const finish = () =>
    run(async () => {
      await setup.setSetupCompleted(true);
      onComplete();
    });

  return (
    <div className="fixed inset-0 z-[1000] bg-bg-sidebar flex items-center justify-center">
      <div className={ENTRY_CARD}>
        <LogoBlock subtitle={SUBTITLES[step]} />
        <div className="flex justify-center gap-2 mb-6">
          {[0, 1, 2].map((i) => (
            <span
              key={i}
              data-testid={i < stepIndex ? 'wizard-step-lit' : 'wizard-step'}
              className={classList('w-2 h-2 rounded-full', i < stepIndex ? 'bg-logo-red' : 'bg-border-sidebar')}
            />
          ))}
        </div>
        <ErrorBanner message={message} />
        <p className="text-center text-body text-text-sidebar mt-2 mb-4">{HINTS[step]}</p>

        {step === 'welcome' ? (
          <Button fullWidth onClick={() => setStep('sync')}>
            Get Started
          </Button>
        ) : null}

        {step === 'sync' ? (
          <div className={ACTIONS}>
            <Button loading={busy} onClick={enableSync}>
              {busy ? 'Enabling...' : 'Enable Sync'}
            </Button>
          </div>
        ) : null}

        {step === 'export' ? (
          <>
            <div className="mb-3">
              <FieldLabel htmlFor="wizard-path">Package file</FieldLabel>
              <TextInput id="wizard-path" readOnly placeholder="Click Choose File" value={packagePath} disabled={busy} />
            </div>
            <div className="mb-3">
              <Button variant="ghost" fullWidth disabled={busy} onClick={chooseFile}>
                Choose File
              </Button>
            </div>
            <div className="mb-3">
              <FieldLabel htmlFor="wizard-pass">Passphrase</FieldLabel>
              <TextInput
                id="wizard-pass"
                type="password"
                placeholder="At least 8 characters"
                disabled={busy}
                value={passphrase}
                onChange={(e) => setPassphrase(e.target.value)}
              />
            </div>
            <div className="mb-3">
              <FieldLabel htmlFor="wizard-pass-confirm">Confirm Passphrase</FieldLabel>
              <TextInput
                id="wizard-pass-confirm"
                type="password"
                disabled={busy}
                value={confirmation}
                onChange={(e) => setConfirmation(e.target.value)}
              />
            </div>
            <div className={ACTIONS}>
              <Button loading={busy} onClick={exportPackage}>
                {busy ? 'Exporting...' : 'Export Package'}
              </Button>
            </div>
          </>
        ) : null}

        {step === 'done' ? (
          <>
            {writtenPath ? <div data-testid="wizard-success" className="text-body text-success-note-text bg-success-note-bg rounded-nav-item p-3 mt-2 mb-4 break-all">{writtenPath}</div> : null}
            <div className={ACTIONS}>
              <Button loading={busy} onClick={finish}>
                {busy ? 'Finishing...' : 'Finish Setup'}
              </Button>
            </div>
          </>
        ) : null}
      </div>
    </div>
  );
}
