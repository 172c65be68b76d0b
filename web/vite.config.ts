/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';

// The page shows dates and times in the user's locale; the tests check the
// US-English forms. The test workers start with this locale whatever the
// machine's (the web platform's formatter takes it from the environment when
// the process starts).
if (process.env.VITEST) {
  process.env.LC_ALL = 'en_US.UTF-8';
  process.env.LANG = 'en_US.UTF-8';
}

// The page is built into ../dist, which the native build embeds. The two
// small modules over the shell's injected bridge become chunks of their own
// (event-*.js for the core interface, index-*.js for the store interface),
// loaded on first use.
export default defineConfig({
  plugins: [preact()],
  base: '/',
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: false,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        chunkFileNames: (chunk) =>
          chunk.name === 'core' ? 'assets/event-[hash].js' : chunk.name === 'store' ? 'assets/index-[hash].js' : 'assets/[name]-[hash].js',
      },
    },
  },
  server: { port: 5173, strictPort: true },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}', 'test/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    setupFiles: ['test/setup.ts'],
    // Bounds for a test that hangs, not a speed goal: a loaded machine can be
    // many times slower than a quiet one.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // zustand's hooks import "react": let Vite resolve it to Preact's compatibility layer.
    server: { deps: { inline: ['zustand'] } },
  },
});
