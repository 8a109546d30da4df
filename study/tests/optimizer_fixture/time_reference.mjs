// Times the reference optimiser (npm @open-spaced-repetition/binding, as a black box) on logs
// that drillpad-bench --fit-logs DIR wrote, for bench/README.md. Development time only; run it
// from the scratch folder where the package is installed, with TZ=UTC:
//   cd /work/wt/npm-fsrs && TZ=UTC node /path/to/time_reference.mjs DIR/fit-*-cards.txt
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const fsrs = createRequire(`${process.cwd()}/`)('@open-spaced-repetition/binding');
const kDay = 86400;

for (const path of process.argv.slice(2)) {
  const t0 = performance.now();
  const by_card = new Map();
  let reviews = 0;
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    if (!line) continue;
    const [card, time, g] = line.split(' ').map(Number);
    if (!by_card.has(card)) by_card.set(card, []);
    by_card.get(card).push([time, g]);
    ++reviews;
  }
  // One item per review after a card's first once it has one on a later day, in time order.
  const items = [];
  for (const log of by_card.values()) {
    const seq = log.map(([time, g], i) => new fsrs.FSRSBindingReview(g, i === 0 ? 0 :
      Math.floor(time / kDay) - Math.floor(log[i - 1][0] / kDay)));
    let later_day = false;
    for (let i = 1; i < seq.length; ++i) {
      later_day ||= seq[i].deltaT > 0;
      if (later_day) items.push([log[i][0], new fsrs.FSRSBindingItem(seq.slice(0, i + 1))]);
    }
  }
  items.sort((a, b) => a[0] - b[0]);
  const t1 = performance.now();
  await fsrs.computeParameters(items.map(([, item]) => item), { enableShortTerm: true });
  const t2 = performance.now();
  console.log(`${path}: ${reviews} reviews, ${by_card.size} cards: items ${((t1 - t0) / 1000).toFixed(2)} s,` +
    ` fit ${((t2 - t1) / 1000).toFixed(2)} s`);
}
