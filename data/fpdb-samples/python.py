import argparse
import collections
import json
import logging
import os
import sys
from dataclasses import dataclass, field
from typing import Dict, Iterable, List, Optional

log = logging.getLogger(__name__)


@dataclass
class Record:
    name: str
    size: int = 0
    tags: List[str] = field(default_factory=list)

    def matches(self, tag: str) -> bool:
        return tag in self.tags


class Index:
    def __init__(self, root: str) -> None:
        self.root = root
        self.records: Dict[str, Record] = {}
        self._counts = collections.Counter()

    def scan(self) -> int:
        count = 0
        for dirpath, dirnames, filenames in os.walk(self.root):
            dirnames[:] = [d for d in dirnames if not d.startswith('.')]
            for name in filenames:
                full = os.path.join(dirpath, name)
                try:
                    size = os.path.getsize(full)
                except OSError as exc:
                    log.warning('cannot stat %s: %s', full, exc)
                    continue
                ext = os.path.splitext(name)[1].lower()
                self.records[full] = Record(name=name, size=size, tags=[ext])
                self._counts[ext] += 1
                count += 1
        return count

    def largest(self, n: int = 10) -> List[Record]:
        return sorted(self.records.values(), key=lambda r: r.size, reverse=True)[:n]

    def by_tag(self, tag: str) -> Iterable[Record]:
        return (r for r in self.records.values() if r.matches(tag))

    def summary(self) -> Dict[str, int]:
        return dict(self._counts.most_common())

    def __len__(self) -> int:
        return len(self.records)

    def __iter__(self):
        yield from self.records.values()


def parse_args(argv: Optional[List[str]] = None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('root', nargs='?', default='.')
    parser.add_argument('-n', '--top', type=int, default=10)
    parser.add_argument('--json', action='store_true')
    parser.add_argument('-v', '--verbose', action='count', default=0)
    return parser.parse_args(argv)


def main(argv=None) -> int:
    args = parse_args(argv)
    logging.basicConfig(level=logging.DEBUG if args.verbose else logging.INFO)
    index = Index(args.root)
    total = index.scan()
    if args.json:
        json.dump({'total': total, 'by_ext': index.summary()}, sys.stdout, indent=2)
        print()
        return 0
    for rec in index.largest(args.top):
        print(f'{rec.size:>12}  {rec.name}')
    with open(os.devnull, 'w') as sink:
        for key, value in index.summary().items():
            sink.write(f'{key}={value}\n')
    squares = {k: v * v for k, v in enumerate(range(5)) if v % 2 == 0}
    pairs = list(zip(squares.keys(), squares.values()))
    if not pairs or len(index) == 0:
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())


class Buffer:
    """A growing byte buffer with a read position."""

    def __init__(self, data: bytes = b"") -> None:
        self._data = bytearray(data)
        self._pos = 0

    @property
    def remaining(self) -> int:
        return len(self._data) - self._pos

    def read(self, n: int = -1) -> bytes:
        if n < 0 or n > self.remaining:
            n = self.remaining
        chunk = bytes(self._data[self._pos:self._pos + n])
        self._pos += n
        return chunk

    def find(self, marker: bytes) -> int:
        at = self._data.find(marker, self._pos)
        return -1 if at < 0 else at - self._pos


def parse_line(line: bytes):
    key, sep, value = line.partition(b"=")
    if not sep:
        return None
    elif key.startswith(b"#"):
        return None
    elif key.strip() == b"":
        raise ValueError("empty key")
    else:
        return key.strip().decode(), value.strip().decode()


def load(path):
    result = {}
    try:
        with open(path, "rb") as handle:
            for number, raw in enumerate(handle, start=1):
                try:
                    pair = parse_line(raw.rstrip(b"\r\n"))
                except ValueError as err:
                    print(f"{path}:{number}: {err}", file=sys.stderr)
                    continue
                if pair is not None:
                    result[pair[0]] = pair[1]
    except FileNotFoundError:
        return {}
    finally:
        log.debug("loaded %d keys", len(result))
    return result


def chunks(seq, size):
    for start in range(0, len(seq), size):
        yield seq[start:start + size]


async def fetch_all(session, urls):
    results = []
    for url in urls:
        async with session.get(url) as response:
            results.append(await response.text())
    return results
