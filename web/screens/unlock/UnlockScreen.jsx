import { useEffect, useState } from 'react';
import { session } from '../../bridge/index.js';
import { Button, EntryLayout, ErrorBanner, FieldLabel, LogoBlock, TextInput } from '../../ui/primitives.jsx';
import { failureOrFixed } from '../../ui/messages.js';
import { useCommand } from '../../ui/hooks.js';
import { existenceFailureText, newPasswordProblem } from './unlockRules.js';

export default function UnlockScreen({ onUnlocked }) {
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [newDatabase, setNewDatabase] = useState(false);
  // The unlock stays unavailable until the existence check has answered, so a first
  // password is never sent without its confirmation and length checks.
  const [checked, setChecked] = useState(false);
  const { busy, message, setMessage, run } = useCommand();

  useEffect(() => {
    let live = true;
    session.databaseExists().then(
      (exists) => {
        if (!live) return;
        if (exists === false) setNewDatabase(true);
        setChecked(true);
      },
      (failure) => {
        if (!live) return;
        setMessage(existenceFailureText(failure));
        setChecked(true);
      },
    );
    return () => {
      live = false;
    };
  }, [setMessage]);

  // Stays busy until the root has moved on, so the unlock cannot be sent twice.
  const unlock = () => {
    if (!checked) return;
    run(async (show) => {
      if (newDatabase) {
        const problem = newPasswordProblem(password, confirmation);
        if (problem) {
          show(problem);
          return;
        }
      }
      await session.unlock(password);
      await onUnlocked();
    }, (failure) => failureOrFixed(failure, 'Failed to unlock database'));
  };

  const onKeyDown = (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      unlock();
    }
  };

  return (
    <EntryLayout>
      <LogoBlock subtitle={newDatabase ? 'Set Local Encryption Password' : 'Enter Local Encryption Password'} />
      <p className="text-body-sm text-text-muted text-center mb-6">
        {newDatabase
          ? 'This password encrypts all debtor data on your machine.'
          : 'Enter your local encryption password to unlock debtor data.'}
      </p>
      <ErrorBanner message={message} />
      <div className="mb-3">
        <FieldLabel htmlFor="unlock-password">Password</FieldLabel>
        <TextInput
          id="unlock-password"
          type="password"
          placeholder="Enter your local password"
          autoFocus
          disabled={busy}
          value={password}
          onChange={(e) => setPassword(e.target.value)}
          onKeyDown={onKeyDown}
        />
      </div>
      {newDatabase ? (
        <div className="mb-3">
          <FieldLabel htmlFor="unlock-confirm">Confirm Password</FieldLabel>
          <TextInput
            id="unlock-confirm"
            type="password"
            placeholder="Confirm your local password"
            disabled={busy}
            value={confirmation}
            onChange={(e) => setConfirmation(e.target.value)}
            onKeyDown={onKeyDown}
          />
          <p className="text-body-sm text-text-dim mt-1.5">This password cannot be recovered. Store it safely.</p>
        </div>
      ) : null}
      <div className="mt-2">
        <Button fullWidth loading={busy} disabled={!checked} onClick={unlock}>
          {busy ? 'Unlocking...' : newDatabase ? 'Set Password' : 'Unlock'}
        </Button>
      </div>
    </EntryLayout>
  );
}
