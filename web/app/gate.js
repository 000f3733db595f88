// The start-up gate: three reads decide which of the five views the root shows.

/**
 * Runs the check sequence and answers the gate values it settled. `signedIn` is always
 * present; `unlocked` only when the sequence got as far as asking; `setupCompleted` only
 * when the database is open. The reading wrappers never fail; anything else that throws
 * counts as not signed in.
 */
export async function checkAuth({ auth, setup }) {
  const result = {};
  console.log('🔍 [APP] checkAuth called');
  try {
    const token = await auth.getToken();
    const present = typeof token === 'string' && token !== '';
    console.log('🔍 [APP] checkAuth token:', present ? 'present' : 'null');
    result.signedIn = present;
    if (present) {
      console.log('🔍 [APP] checking isUnlocked');
      const unlocked = (await auth.isUnlocked()) === true;
      console.log('🔍 [APP] isUnlocked:', unlocked);
      result.unlocked = unlocked;
      if (unlocked) result.setupCompleted = (await setup.getSetupCompleted()) === true;
    }
  } catch (failure) {
    console.error('❌ [APP] Auth check error:', failure);
    result.signedIn = false;
  }
  return result;
}

/** Which view the root shows, decided in this order. */
export function decideView({ loading, signedIn, unlocked, setupCompleted }) {
  if (loading) return 'loading';
  if (!signedIn) return 'sign-in';
  if (!unlocked) return 'unlock';
  if (!setupCompleted) return 'wizard';
  return 'app';
}
