import { Navigate, Route, Routes } from 'react-router';
import Frame from './Frame.jsx';
import ScreenBoundary from './ScreenBoundary.jsx';
import { FRAMED_ROUTES } from './frameModel.js';

// Every route sits inside the frame: the side bar links to /support, /status and
// /my-requests and the header names them, so they keep the way back to the other pages.
// Each page draws inside its own failure boundary, so a page that throws leaves the frame.
export function AppRoutes({ onLogout }) {
  return (
    <Routes>
      <Route element={<Frame onLogout={onLogout} />}>
        {FRAMED_ROUTES.map(([path, Screen]) => (
          <Route
            key={path}
            path={path}
            caseSensitive
            element={
              <ScreenBoundary>
                <Screen />
              </ScreenBoundary>
            }
          />
        ))}
      </Route>
      <Route path="*" element={<Navigate to="/dashboard" replace />} />
    </Routes>
  );
}
