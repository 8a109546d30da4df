// Makes the optimiser's fixture: simulated learners' review logs and what the reference
// optimiser (npm @open-spaced-repetition/binding, used as a black box) fits to each.
//
// Development time only; the build and CI never run it. Run it from a scratch folder where the
// package is installed (outside the repository), with TZ=UTC:
//   cd /work/wt/npm-fsrs && TZ=UTC node /path/to/make_fixture.mjs /path/to/study/tests
// It writes optimizer_logs.inc and optimizer_reference_table.inc there.
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';

// Loaded from the folder it runs in, never from the repository.
const fsrs = createRequire(`${process.cwd()}/`)('@open-spaced-repetition/binding');

const kDay = 86400;
const kDefaults = [0.212, 1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194, 0.001, 1.8722, 0.1666,
  0.796, 1.4835, 0.0614, 0.2629, 1.6483, 0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542];

// mulberry32: 32-bit state, uniform numbers in [0, 1).
function random_source(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The learner's memory: the model with its own weights, same-day terms included.
function learner(w) {
  const clampS = (s) => Math.min(Math.max(s, 0.001), 36500);
  const clampD = (d) => Math.min(Math.max(d, 1), 10);
  const d0 = (g) => w[4] - Math.exp(w[5] * (g - 1)) + 1;
  const factor = Math.pow(0.9, -1 / w[20]) - 1;
  return {
    recall: (t, s) => Math.pow(1 + factor * t / s, -w[20]),
    interval: (s, retention) => s * (Math.pow(retention, -1 / w[20]) - 1) / factor,
    first: (g) => ({ s: clampS(w[g - 1]), d: clampD(d0(g)) }),
    next: (st, t, g) => {
      const r = Math.pow(1 + factor * t / st.s, -w[20]);
      let s;
      if (t === 0) {
        const inc = Math.exp(w[17] * (g - 3 + w[18])) * Math.pow(st.s, -w[19]);
        s = st.s * (g >= 3 ? Math.max(inc, 1) : inc);
      } else if (g === 1) {
        const f = w[11] * Math.pow(st.d, -w[12]) * (Math.pow(st.s + 1, w[13]) - 1) *
          Math.exp(w[14] * (1 - r));
        s = Math.min(f, st.s / Math.exp(w[17] * w[18]));
      } else {
        s = st.s * (1 + Math.exp(w[8]) * (11 - st.d) * Math.pow(st.s, -w[9]) *
          (Math.exp(w[10] * (1 - r)) - 1));
      }
      const damped = st.d - w[6] * (g - 3) * (10 - st.d) / 9;
      return { s: clampS(s), d: clampD(w[7] * d0(4) + (1 - w[7]) * damped) };
    },
  };
}

// One simulated log: `cards` cards introduced over `span` days from `start`, each reviewed until
// `days` have passed. Timing: on time with some spread, or (with `mixed`) early, late and
// same-day re-reviews after a fail.
function simulate({ seed, w, cards, span, days, first_pass, mixed }) {
  const rnd = random_source(seed);
  const model = learner(w);
  const start = 1767225600;  // 2026-01-01T00:00:00Z
  const log = [];
  for (let c = 0; c < cards; ++c) {
    let day = Math.floor(rnd() * span);
    let time = start + day * kDay + 28800 + Math.floor(rnd() * 43200);
    let g = rnd() < first_pass ? 3 : 1;
    let st = model.first(g);
    log.push([c, time, g]);
    while (true) {
      let next_day;
      let next_time;
      if (mixed && g === 1 && rnd() < 0.5) {
        next_day = day;
        next_time = Math.min(time + 60 + Math.floor(rnd() * 7200), start + (day + 1) * kDay - 1);
      } else {
        let ivl = Math.max(1, Math.round(model.interval(st.s, 0.9)));
        const u = rnd();
        if (mixed && u < 0.2) ivl = Math.max(1, Math.round(ivl * (0.2 + 0.6 * rnd())));
        else if (mixed && u < 0.4) ivl = Math.round(ivl * (1.5 + 2.5 * rnd())) + 1;
        else ivl = Math.max(1, Math.round(ivl * (0.9 + 0.2 * rnd())));
        next_day = day + ivl;
        next_time = start + next_day * kDay + 28800 + Math.floor(rnd() * 43200);
      }
      if (next_day >= days) break;
      const t = next_day - day;
      const p = t === 0 ? 0.8 : model.recall(t, st.s);
      g = rnd() < p ? 3 : 1;
      st = model.next(st, t, g);
      day = next_day;
      time = next_time;
      log.push([c, time, g]);
    }
  }
  return log;
}

// The reference's items: one per review after a card's first, holding the reviews up to it,
// in the time order of that review (the reference weighs later items more), ties in card order.
function items_of(log) {
  const by_card = new Map();
  for (const [c, time, g] of log) {
    if (!by_card.has(c)) by_card.set(c, []);
    by_card.get(c).push([time, g]);
  }
  const items = [];
  for (const reviews of by_card.values()) {
    const seq = reviews.map(([time, g], i) =>
      new fsrs.FSRSBindingReview(g, i === 0 ? 0 :
        Math.floor(time / kDay) - Math.floor(reviews[i - 1][0] / kDay)));
    // The reference refuses an item without a review on a later day than the one before it.
    let later_day = false;
    for (let i = 1; i < seq.length; ++i) {
      later_day ||= seq[i].deltaT > 0;
      if (later_day) items.push([reviews[i][0], new fsrs.FSRSBindingItem(seq.slice(0, i + 1))]);
    }
  }
  items.sort((a, b) => a[0] - b[0]);
  return items.map(([, item]) => item);
}

const scaled = (factors) => kDefaults.map((x, i) => x * (factors[i] ?? 1));
const learners = [
  { name: 'near_default', seed: 101, w: kDefaults, cards: 400, span: 60, days: 365,
    first_pass: 0.6, mixed: false },
  { name: 'strong_memory', seed: 202, w: scaled({ 0: 3, 2: 2.5, 8: 1.1, 9: 0.8, 20: 1.5 }),
    cards: 350, span: 90, days: 540, first_pass: 0.75, mixed: false },
  { name: 'weak_memory', seed: 303, w: scaled({ 0: 0.5, 2: 0.4, 6: 0.6, 8: 0.8, 11: 0.7, 20: 2 }),
    cards: 300, span: 45, days: 240, first_pass: 0.45, mixed: false },
  { name: 'early_late_same_day', seed: 404, w: scaled({ 2: 1.5, 10: 1.2, 17: 1.5, 19: 2 }),
    cards: 350, span: 60, days: 365, first_pass: 0.55, mixed: true },
];

const out_dir = process.argv[2] ?? '.';
const log_rows = [];
const table_rows = [];
for (let l = 0; l < learners.length; ++l) {
  const subject = learners[l];
  const log = simulate(subject);
  for (const [c, time, g] of log) log_rows.push(`{${l}, ${c}, ${time}, ${g}},`);
  const items = items_of(log);
  const t0 = performance.now();
  const fitted = await fsrs.computeParameters(items, { enableShortTerm: true });
  const ms = performance.now() - t0;
  // Its evaluation takes only items that end on a later day (the labels), and of those only the
  // ones after a card's first label (fitting initial stabilities apart, it leaves those out).
  const labelled = items.filter((item) => item.current.deltaT > 0 && item.longTermReviewCnt() > 1);
  const at_default = new fsrs.FSRSBinding(kDefaults).evaluate(labelled);
  const at_fitted = new fsrs.FSRSBinding(fitted).evaluate(labelled);
  console.error(`${subject.name}: ${log.length} reviews, ${subject.cards} cards, fit ${ms.toFixed(0)} ms,` +
    ` log loss ${at_default.logLoss} -> ${at_fitted.logLoss}`);
  table_rows.push(`{"${subject.name}", ${l}, ${log.length}, ${subject.cards}, ` +
    `${at_default.logLoss.toFixed(6)}, ${at_fitted.logLoss.toFixed(6)}, ` +
    `${at_default.rmseBins.toFixed(6)}, ${at_fitted.rmseBins.toFixed(6)},\n ` +
    `{${fitted.map((x) => x.toFixed(4)).join(', ')}}},`);
}

const header = `// Made by study/tests/optimizer_fixture/make_fixture.mjs (simulated learners, mulberry32).\n`;
writeFileSync(`${out_dir}/optimizer_logs.inc`, header +
  '// {log, card, review time, verdict}: each card\'s reviews in time order.\n' +
  log_rows.join('\n') + '\n');
writeFileSync(`${out_dir}/optimizer_reference_table.inc`, header +
  '// What @open-spaced-repetition/binding 0.5.0 fits to each log: computeParameters(items,\n' +
  '// {enableShortTerm: true}) with its default training settings, and evaluate(items) with\n' +
  '// the default weights and with the fitted ones (its measure: the labels after each card\'s\n' +
  '// first, weighted by recency), days counted in UTC.\n' +
  '// {name, log, reviews, cards, log loss default, fitted, rmse default, fitted, {weights}}\n' +
  table_rows.join('\n') + '\n');
