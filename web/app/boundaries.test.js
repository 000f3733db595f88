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
  ])('%s: %j gives %i problem(s)', async (file, code, count) => {
    expect(await problems(file, code)).toHaveLength(count);
  });

  it('the style sheets write hex colours only in the token definitions', () => {
    const css = readFileSync(join(WEB, 'ui/styles.css'), 'utf8');
    const outsideRoot = css.replace(/:root\s*\{[^}]*\}/g, '');
    expect(outsideRoot.match(/#[0-9a-fA-F]{3,8}\b/g)).toBeNull();
    const sheets = ['app', 'bridge', 'case', 'screens', 'support', 'ui'].flatMap((dir) =>
      readdirSync(join(WEB, dir), { recursive: true }).filter((f) => f.endsWith('.css')).map((f) => join(dir, f)));
    expect(sheets).toContain(join('screens', 'users', 'users.css'));
    const written = sheets
      .filter((f) => f !== join('ui', 'styles.css'))
      .flatMap((f) => (readFileSync(join(WEB, f), 'utf8').match(/#[0-9a-fA-F]{3,8}\b|rgba?\(|hsla?\(/g) ?? []).map((c) => `${f}: ${c}`));
    expect(written).toEqual([]);
  });
});
