import { useState } from 'react';
import { auth } from '../../bridge/index.js';
import { Button, EntryLayout, ErrorBanner, FieldLabel, LogoBlock, TextInput } from '../../ui/primitives.jsx';
import { signInFailureText } from '../../ui/messages.js';
import { useCommand } from '../../ui/hooks.js';

export default function SignInScreen({ onLoginSuccess }) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const { busy, message, run } = useCommand();

  // Reached only after the browser's own form validation accepted both inputs. Stays busy until
  // the root's check sequence has decided, so no second sign-in is sent.
  const onSubmit = (event) => {
    event.preventDefault();
    run(async () => {
      await auth.login(email, password);
      await onLoginSuccess();
    }, (failure) => signInFailureText(failure, 'Invalid email or password'));
  };

  return (
    <EntryLayout>
      <LogoBlock subtitle="Client Dashboard" />
      <ErrorBanner message={message} />
      <form onSubmit={onSubmit}>
        <div className="mb-3">
          <FieldLabel htmlFor="login-email">Email</FieldLabel>
          <TextInput
            id="login-email"
            type="email"
            placeholder="you@agency.example"
            required
            autoFocus
            disabled={busy}
            value={email}
            onChange={(e) => setEmail(e.target.value)}
          />
        </div>
        <div className="mb-3">
          <FieldLabel htmlFor="login-password">Password</FieldLabel>
          <TextInput
            id="login-password"
            type="password"
            placeholder="Your account password"
            required
            disabled={busy}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </div>
        <div className="mt-2">
          <Button type="submit" fullWidth loading={busy}>
            {busy ? 'Signing in...' : 'Sign In'}
          </Button>
        </div>
      </form>
    </EntryLayout>
  );
}
