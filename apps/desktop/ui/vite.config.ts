import { defineConfig } from 'vitest/config';

export default defineConfig({
  esbuild: { jsx: 'automatic' },
  build: {
    // Everything is served from the executable's own table: no data: URLs.
    assetsInlineLimit: 0,
    modulePreload: false,
    rollupOptions: {
      output: { assetFileNames: 'assets/[name]-[hash][extname]' },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.{ts,tsx}'],
    // The stylesheet's own text, for the tests that read its colours.
    css: { include: [/styles\.css/] },
  },
});
