import { useCallback, useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { failureOrFixed, failureText } from './messages.js';
import { latestOnly } from './latest.js';

/** A ref that reads true while the component is mounted (also across StrictMode's re-mount). */
export function useMounted() {
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

/**
 * The one rule for every load of a screen: the newest load wins. `begin()` (stable across
 * renders) starts a load and answers `live()`, true while no newer load of this screen has begun
 * and the screen is still shown. A load sets its results only while `live()`, so a reply that
 * arrives after a newer load began, or after the screen was left, is dropped.
 */
export function useNewestLoad() {
  const mounted = useMounted();
  const latest = useRef(null);
  if (latest.current === null) latest.current = latestOnly();
  return useCallback(() => {
    const current = latest.current.begin();
    return () => mounted.current && current();
  }, [mounted]);
}

/**
 * Once-only running of a command handler, outside React so it can be tested as it is.
 *
 * `run(body, toText)` does nothing (answers false) while an earlier run is still going: the flag is
 * a plain variable, so a second click in the same tick is refused too. Otherwise it clears the
 * message, sets busy and awaits `body(show)`, where `show(text)` puts up a message of the body's
 * own (a refused form, say). A failure is shown as `toText(failure)` (default: the text as it
 * comes). Busy clears when the run ends, successful or not. Answers true when the body finished
 * without a failure.
 */
export function commandRunner({ setBusy, show }) {
  let running = false;
  return async function run(body, toText = failureText) {
    if (running) return false;
    running = true;
    show('');
    setBusy(true);
    try {
      await body(show);
      return true;
    } catch (failure) {
      show(toText(failure));
      return false;
    } finally {
      running = false;
      setBusy(false);
    }
  };
}

/**
 * The busy flag, the shown message and once-only running of a command handler (see
 * `commandRunner`); nothing is set once the component is gone.
 */
export function useCommand() {
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const mounted = useMounted();
  const show = useCallback(
    (text) => {
      if (mounted.current) setMessage(text);
    },
    [mounted],
  );
  const runner = useRef(null);
  if (runner.current === null) {
    runner.current = commandRunner({
      setBusy: (value) => {
        if (mounted.current) setBusy(value);
      },
      show,
    });
  }
  return { busy, message, setMessage: show, run: runner.current };
}

/**
 * A value loaded by native calls, with its loading flag and error text. `run(read, failureLine,
 * fixedText)` sets the flag and clears the error, then takes what `read()` answers; a failure
 * writes the console line with the failure and shows the failure's message, else the fixed text
 * (command texts reach the console only), keeping the value as it was. Only the newest run
 * counts: a reply of a superseded run, or one arriving after the screen was left, is dropped.
 * Answers true when this run's value was taken.
 */
export function useLoaded(initialValue, initialLoading = false) {
  const [value, setValue] = useState(initialValue);
  const [loading, setLoading] = useState(initialLoading);
  const [error, setError] = useState('');
  const begin = useNewestLoad();

  const run = useCallback(
    async (read, failureLine, fixedText) => {
      const live = begin();
      setLoading(true);
      setError('');
      try {
        const answer = await read();
        if (!live()) return false;
        // The reply is drawn at once: a render left to the scheduler may come after another
        // frame of the loading view, which would show the answer a frame late.
        flushSync(() => {
          setValue(answer);
          setLoading(false);
        });
        return true;
      } catch (failure) {
        console.error(failureLine, failure);
        if (live()) setError(failureOrFixed(failure, fixedText));
        return false;
      } finally {
        if (live()) setLoading(false);
      }
    },
    [begin],
  );

  return { value, setValue, loading, error, setError, run };
}
