'use strict';

const fs = require('fs');
const path = require('path');
const { EventEmitter } = require('events');

const DEFAULT_OPTIONS = {
  retries: 3,
  delay: 250,
  encoding: 'utf8',
};

class TaskQueue extends EventEmitter {
  constructor(options = {}) {
    super();
    this.options = { ...DEFAULT_OPTIONS, ...options };
    this.pending = [];
    this.running = 0;
    this.concurrency = options.concurrency || 2;
  }

  push(task) {
    return new Promise((resolve, reject) => {
      this.pending.push({ task, resolve, reject, attempts: 0 });
      this.next();
    });
  }

  next() {
    while (this.running < this.concurrency && this.pending.length > 0) {
      const job = this.pending.shift();
      this.running++;
      this.run(job).finally(() => {
        this.running--;
        if (this.pending.length === 0 && this.running === 0) {
          this.emit('drain');
        }
        this.next();
      });
    }
  }

  async run(job) {
    try {
      const result = await job.task();
      job.resolve(result);
    } catch (err) {
      job.attempts += 1;
      if (job.attempts < this.options.retries) {
        await sleep(this.options.delay * job.attempts);
        return this.run(job);
      }
      this.emit('error', err);
      job.reject(err);
    }
    return undefined;
  }
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function listFiles(dir) {
  const entries = await fs.promises.readdir(dir, { withFileTypes: true });
  const files = await Promise.all(entries.map((entry) => {
    const full = path.join(dir, entry.name);
    return entry.isDirectory() ? listFiles(full) : [full];
  }));
  return files.flat();
}

function groupBy(items, keyFn) {
  return items.reduce((acc, item) => {
    const key = keyFn(item);
    (acc[key] = acc[key] || []).push(item);
    return acc;
  }, {});
}

const debounce = (fn, wait) => {
  let timer = null;
  return function debounced(...args) {
    clearTimeout(timer);
    timer = setTimeout(() => fn.apply(this, args), wait);
  };
};

async function main() {
  const queue = new TaskQueue({ concurrency: 4 });
  queue.on('error', (err) => console.error(`task failed: ${err.message}`));
  const files = await listFiles(process.argv[2] || '.');
  const byExt = groupBy(files, (f) => path.extname(f) || 'none');
  for (const [ext, list] of Object.entries(byExt)) {
    queue.push(async () => {
      const sizes = await Promise.all(list.map((f) => fs.promises.stat(f).then((s) => s.size)));
      const total = sizes.reduce((a, b) => a + b, 0);
      console.log(`${ext}: ${list.length} files, ${total} bytes`);
    });
  }
  queue.on('drain', () => console.log('done'));
}

document.addEventListener('DOMContentLoaded', () => {
  const button = document.querySelector('#save');
  const input = document.getElementById('name');
  button.addEventListener('click', debounce(() => {
    window.localStorage.setItem('name', input.value);
  }, 300));
});

module.exports = { TaskQueue, listFiles, groupBy, debounce };

if (require.main === module) {
  main().catch((err) => {
    console.error(err);
    process.exit(1);
  });
}
