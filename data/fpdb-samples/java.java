package org.example.library;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Optional;
import java.util.stream.Collectors;

public class Catalog implements Iterable<Book> {

    private final Map<String, Book> booksByIsbn = new HashMap<>();
    private final List<CatalogListener> listeners = new ArrayList<>();
    private static final int MAX_BOOKS = 10000;

    public Catalog() {
    }

    public synchronized void add(Book book) throws CatalogFullException {
        Objects.requireNonNull(book, "book");
        if (booksByIsbn.size() >= MAX_BOOKS) {
            throw new CatalogFullException(MAX_BOOKS);
        }
        booksByIsbn.put(book.getIsbn(), book);
        for (CatalogListener listener : listeners) {
            listener.bookAdded(book);
        }
    }

    public Optional<Book> findByIsbn(String isbn) {
        return Optional.ofNullable(booksByIsbn.get(isbn));
    }

    public List<Book> byAuthor(final String author) {
        return booksByIsbn.values().stream()
                .filter(b -> b.getAuthor().equalsIgnoreCase(author))
                .sorted((a, b) -> Integer.compare(a.getYear(), b.getYear()))
                .collect(Collectors.toList());
    }

    public void addListener(CatalogListener listener) {
        listeners.add(listener);
    }

    @Override
    public java.util.Iterator<Book> iterator() {
        return Collections.unmodifiableCollection(booksByIsbn.values()).iterator();
    }

    public void load(Path path) throws IOException {
        List<String> lines = Files.readAllLines(path);
        for (String line : lines) {
            String[] fields = line.split(";");
            if (fields.length < 4) {
                continue;
            }
            try {
                add(new Book(fields[0], fields[1], fields[2], Integer.parseInt(fields[3])));
            } catch (NumberFormatException | CatalogFullException e) {
                System.err.println("skipped: " + e.getMessage());
            }
        }
    }

    public interface CatalogListener {
        void bookAdded(Book book);
    }

    public static class CatalogFullException extends Exception {
        private static final long serialVersionUID = 1L;

        public CatalogFullException(int limit) {
            super("catalog full: " + limit);
        }
    }
}

final class Book {
    private final String isbn;
    private final String title;
    private final String author;
    private final int year;

    Book(String isbn, String title, String author, int year) {
        this.isbn = isbn;
        this.title = title;
        this.author = author;
        this.year = year;
    }

    public String getIsbn() {
        return isbn;
    }

    public String getTitle() {
        return title;
    }

    public String getAuthor() {
        return author;
    }

    public int getYear() {
        return year;
    }

    @Override
    public boolean equals(Object o) {
        if (this == o) return true;
        if (!(o instanceof Book)) return false;
        Book other = (Book) o;
        return isbn.equals(other.isbn);
    }

    @Override
    public int hashCode() {
        return isbn.hashCode();
    }

    public static void main(String[] args) throws Exception {
        Catalog catalog = new Catalog();
        catalog.addListener(book -> System.out.println("added " + book.getTitle()));
        for (Book b : catalog) {
            System.out.printf("%s %d%n", b.getTitle(), b.getYear());
        }
    }
}
