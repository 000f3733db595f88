import { createRoot } from 'react-dom/client';
import '../ui/styles.css';
import { auth } from '../bridge/index.js';
import App from './App.jsx';
import { logScreenFailure } from './ScreenBoundary.jsx';

console.log('🔍 auth object:', auth);
console.log('🔍 auth.getToken:', auth.getToken);
console.log('🔍 auth keys:', Object.keys(auth));

// A page that fails while drawing is caught by its boundary, which gives it one console line.
createRoot(document.getElementById('root'), { onCaughtError: logScreenFailure }).render(<App />);
