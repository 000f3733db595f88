import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ESLint } from 'eslint';
import { describe, expect, it } from 'vitest';

const WEB = join(new URL('.', import.meta.url).pathname, '..');
const eslint = new ESLint({ cwd: WEB });

async function problems(file, code) {
  const [result] = await eslint.lintText(code, { filePath: join(WEB, file) });
  return result.messages.map((m) => (m.ruleId === 'quild/boundaries' ? m.messageId ?? m.message : m.ruleId));
}

describe('front-end boundaries', () => {
  it.each([
    ['screens/collections/A.jsx', "import { invoke } from '../../bridge/invoke.js';", 1],
    ['screens/collections/A.jsx', "import { invoke as call } from '../../bridge/index.js';", 1],
    ['case/A.jsx', "export { invoke } from '../bridge/invoke.js';", 1],
    ['screens/collections/A.jsx', "import P from '../debtor-profile/index.js';", 1],
    ['screens/collections/A.jsx', "const p = import('../debtor-profile/DebtorProfileScreen.jsx');", 1],
    ['screens/collections/A.jsx', 'window.webkit.messageHandlers.invoke.postMessage({});', 3],
    ['ui/A.jsx', 'window.__TAURI__.invoke("x");', 1],
    ['ui/A.jsx', "const s = { color: '#7C3AED', border: `1px solid #e5e7eb` };", 2],
    ['screens/status/rules.js', "export const look = { text: '#22c55e' };", 1],
    ['support/look.js', "export const fill = '#abc';", 1],
    ['bridge/A.js', "export const tint = '#7c3aed1a';", 1],
    ['screens/status/rules.test.js', "expect(resolveToken(look.text)).toBe('#22c55e');", 0],
    ['screens/collections/A.jsx', "import { localData } from '../../bridge/index.js';\nimport D from '../../case/DebtorDialog.jsx';\nimport R from './rules.js';", 0],
    ['bridge/A.js', "import { invoke } from './invoke.js';\nwindow.webkit.messageHandlers.invoke;", 0],
    ['ui/A.jsx', "const s = { color: 'var(--color-accent)', id: '#root' };", 0],
    // Screens drawn with the token theme: no fixed style object, no colour outside the tokens.
    ['screens/dashboard/A.jsx', "export const A = () => <div style={{ display: 'flex', gap: -4 }} />;", 1],
    ['app/A.jsx', 'export const A = ({ w }) => <div style={{ width: w, height: 8 }} />;', 0],
    ['ui/A.jsx', "export const A = ({ w }) => <div style={{ width: w, color: 'navy' }} className='bg-white' />;", 2],
    ['support/A.jsx', 'export const A = ({ on }) => <b className={`p-2 ${on ? "text-red-600" : "text-danger"}`} />;', 1],
    ['screens/status/rules.js', "export const look = { border: 'border-green-200 dark:border-green-800' };", 1],
    ['screens/settings/A.jsx', "export const A = () => <i style={{ boxShadow: '0 1px rgb(0 0 0 / 10%)', width: 1 }} />;", 2],
    ['screens/collections/A.jsx', "export const A = () => <div style={{ display: 'flex' }} className='text-gray-500' />;", 2],
    ['case/A.jsx', "export const A = () => <div style={{ color: 'red' }} />;", 2],
  ])('%s: %j gives %i problem(s)', async (file, code, count) => {
    expect(await problems(file, code)).toHaveLength(count);
  });

  it('the style sheets write hex colours only in the token definitions', () => {
    const css = readFileSync(join(WEB, 'ui/styles.css'), 'utf8');
    const outsideRoot = css.replace(/:root\s*\{[^}]*\}/g, '');
    expect(outsideRoot.match(/#[0-9a-fA-F]{3,8}\b/g)).toBeNull();
    const sheets = ['app', 'bridge', 'case', 'screens', 'support', 'ui'].flatMap((dir) =>
      readdirSync(join(WEB, dir), { recursive: true }).filter((f) => f.endsWith('.css')).map((f) => join(dir, f)));
    expect(sheets).toContain(join('ui', 'styles.css'));
    const written = sheets
      .filter((f) => f !== join('ui', 'styles.css'))
      .flatMap((f) => (readFileSync(join(WEB, f), 'utf8').match(/#[0-9a-fA-F]{3,8}\b|rgba?\(|hsla?\(/g) ?? []).map((c) => `${f}: ${c}`));
    expect(written).toEqual([]);
  });
});
