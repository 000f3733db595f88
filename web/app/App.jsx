import { useCallback, useEffect, useState } from 'react';
import { BrowserRouter } from 'react-router';
import { auth, setup } from '../bridge/index.js';
import SignInScreen from '../screens/sign-in/SignInScreen.jsx';
import UnlockScreen from '../screens/unlock/UnlockScreen.jsx';
import SetupWizard from '../screens/setup-wizard/SetupWizard.jsx';
import { checkAuth, decideView } from './gate.js';
import { AppRoutes } from './routes.jsx';

const INITIAL_GATE = { loading: true, signedIn: false, unlocked: false, setupCompleted: false };

export default function App() {
  const [gate, setGate] = useState(INITIAL_GATE);

  const runCheck = useCallback(async () => {
    const settled = await checkAuth({ auth, setup });
    setGate((g) => ({ ...g, ...settled, loading: false }));
  }, []);

  useEffect(() => {
    runCheck();
  }, [runCheck]);

  const handleLoginSuccess = useCallback(() => {
    console.log('🔍 [APP] handleLoginSuccess called');
    return runCheck();
  }, [runCheck]);

  const handleUnlocked = useCallback(async () => {
    const completed = (await setup.getSetupCompleted()) === true;
    setGate((g) => ({ ...g, unlocked: true, setupCompleted: completed }));
  }, []);

  const handleSetupComplete = useCallback(() => {
    setGate((g) => ({ ...g, setupCompleted: true }));
  }, []);

  const handleLogout = useCallback(async () => {
    try {
      await auth.logout();
      setGate((g) => ({ ...g, signedIn: false, unlocked: false }));
    } catch (failure) {
      console.error('Logout failed:', failure);
    }
  }, []);

  switch (decideView(gate)) {
    case 'loading':
      return <div>Loading...</div>;
    case 'sign-in':
      return <SignInScreen onLoginSuccess={handleLoginSuccess} />;
    case 'unlock':
      return <UnlockScreen onUnlocked={handleUnlocked} />;
    case 'wizard':
      return <SetupWizard onComplete={handleSetupComplete} />;
    default:
      return (
        <BrowserRouter>
          <AppRoutes onLogout={handleLogout} />
        </BrowserRouter>
      );
  }
}
