import { Suspense, lazy } from 'react';
import { LoadingRing } from './LoadingRing.jsx';

// The calendar view component injects its style sheet when its code first runs, so the page is
// loaded when the calendar is first opened rather than at start-up (it stays in the one script).
const CalendarScreen = lazy(() => import('./CalendarScreen.jsx'));

export default function CalendarRoute() {
  return (
    <Suspense fallback={<LoadingRing />}>
      <CalendarScreen />
    </Suspense>
  );
}
