// The "Reconectando…" banner: shown while polls fail, gone with the first one that
// succeeds again.

const el = () => document.getElementById('reconnecting');

export const connection = {
  lost() { el().hidden = false; },
  back() { if (!el().hidden) el().hidden = true; },
};
