import { createRoot } from 'react-dom/client';
import '../ui/styles.css';
import { auth } from '../bridge/index.js';
import App from './App.jsx';

console.log('🔍 auth object:', auth);
console.log('🔍 auth.getToken:', auth.getToken);
console.log('🔍 auth keys:', Object.keys(auth));

createRoot(document.getElementById('root')).render(<App />);
