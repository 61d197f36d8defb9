package main

import (
	"bufio"
	"context"
	"errors"
	"flag"
	"fmt"
	"io"
	"log"
	"net/http"
	"os"
	"sort"
	"strings"
	"sync"
	"time"
)

type Result struct {
	URL      string
	Status   int
	Duration time.Duration
	Err      error
}

type Checker struct {
	client  *http.Client
	workers int
	mu      sync.Mutex
	results []Result
}

var ErrEmpty = errors.New("no urls given")

func NewChecker(timeout time.Duration, workers int) *Checker {
	return &Checker{
		client:  &http.Client{Timeout: timeout},
		workers: workers,
	}
}

func (c *Checker) check(ctx context.Context, url string) Result {
	start := time.Now()
	req, err := http.NewRequestWithContext(ctx, http.MethodHead, url, nil)
	if err != nil {
		return Result{URL: url, Err: err}
	}
	resp, err := c.client.Do(req)
	if err != nil {
		return Result{URL: url, Err: fmt.Errorf("head %s: %w", url, err)}
	}
	defer resp.Body.Close()
	return Result{URL: url, Status: resp.StatusCode, Duration: time.Since(start)}
}

func (c *Checker) Run(ctx context.Context, urls []string) ([]Result, error) {
	if len(urls) == 0 {
		return nil, ErrEmpty
	}
	jobs := make(chan string)
	var wg sync.WaitGroup
	for i := 0; i < c.workers; i++ {
		wg.Add(1)
		go func() {
			defer wg.Done()
			for u := range jobs {
				r := c.check(ctx, u)
				c.mu.Lock()
				c.results = append(c.results, r)
				c.mu.Unlock()
			}
		}()
	}
	for _, u := range urls {
		select {
		case jobs <- u:
		case <-ctx.Done():
			close(jobs)
			wg.Wait()
			return c.results, ctx.Err()
		}
	}
	close(jobs)
	wg.Wait()
	sort.Slice(c.results, func(i, j int) bool { return c.results[i].URL < c.results[j].URL })
	return c.results, nil
}

func readLines(r io.Reader) ([]string, error) {
	var lines []string
	scanner := bufio.NewScanner(r)
	for scanner.Scan() {
		line := strings.TrimSpace(scanner.Text())
		if line == "" || strings.HasPrefix(line, "#") {
			continue
		}
		lines = append(lines, line)
	}
	return lines, scanner.Err()
}

func main() {
	timeout := flag.Duration("timeout", 5*time.Second, "request timeout")
	workers := flag.Int("workers", 4, "parallel requests")
	flag.Parse()

	urls, err := readLines(os.Stdin)
	if err != nil {
		log.Fatalf("read: %v", err)
	}
	ctx, cancel := context.WithTimeout(context.Background(), time.Minute)
	defer cancel()

	results, err := NewChecker(*timeout, *workers).Run(ctx, urls)
	if err != nil && !errors.Is(err, context.DeadlineExceeded) {
		log.Fatal(err)
	}
	for _, r := range results {
		if r.Err != nil {
			fmt.Fprintf(os.Stderr, "%s: %v\n", r.URL, r.Err)
			continue
		}
		fmt.Printf("%3d %8s %s\n", r.Status, r.Duration.Round(time.Millisecond), r.URL)
	}
}
