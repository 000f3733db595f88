import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// One script (assets/app.js) and one style sheet (assets/style.css) with stable names:
// the native build embeds dist/ and its asset table must not churn between builds.
export default defineConfig({
  base: '/',
  plugins: [react()],
  publicDir: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2000,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/app.js',
        assetFileNames: (info) =>
          (info.names?.[0] ?? info.name ?? '').endsWith('.css') ? 'assets/style.css' : 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'node',
    include: ['{app,bridge,case,screens,support,ui}/**/*.test.{js,jsx}'],
  },
});
