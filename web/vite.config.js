import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { originsFromEnv } from './bridge/apiOrigins.js';

// The API server origin and the development addresses, fixed at build time (the native build
// passes its configured values; unset, the dev backend's origin). A malformed origin, or plain
// http to a host that is not loopback, stops the build.
const origins = originsFromEnv(process.env);

// One script (assets/app.js) and one style sheet (assets/style.css) with stable names:
// the native build embeds dist/ and its asset table must not churn between builds.
export default defineConfig({
  base: '/',
  plugins: [react()],
  define: {
    __QUILD_API_ORIGIN__: JSON.stringify(origins.api),
    __QUILD_DEV_ORIGIN__: JSON.stringify(origins.dev),
    __QUILD_LOOPBACK_DEV_ORIGIN__: JSON.stringify(origins.loopbackDev),
  },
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
        // Screens loaded on first use stay inside the one script.
        inlineDynamicImports: true,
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
