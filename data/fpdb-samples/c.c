#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <unistd.h>
#include <sys/types.h>
#include <sys/stat.h>

#define BUCKETS 64
#define MAX_LINE 1024

struct entry {
    char *key;
    int count;
    struct entry *next;
};

struct table {
    struct entry *buckets[BUCKETS];
    size_t size;
};

static unsigned long hash_key(const char *s)
{
    unsigned long h = 5381;
    int c;
    while ((c = (unsigned char)*s++) != 0)
        h = ((h << 5) + h) + c;
    return h;
}

static struct table *table_new(void)
{
    struct table *t = calloc(1, sizeof(*t));
    if (t == NULL)
        return NULL;
    t->size = 0;
    return t;
}

static int table_add(struct table *t, const char *key)
{
    unsigned long i = hash_key(key) % BUCKETS;
    struct entry *e;

    for (e = t->buckets[i]; e != NULL; e = e->next) {
        if (strcmp(e->key, key) == 0) {
            e->count++;
            return 0;
        }
    }
    e = malloc(sizeof(*e));
    if (!e)
        return -ENOMEM;
    e->key = strdup(key);
    if (!e->key) {
        free(e);
        return -ENOMEM;
    }
    e->count = 1;
    e->next = t->buckets[i];
    t->buckets[i] = e;
    t->size++;
    return 0;
}

static void table_free(struct table *t)
{
    size_t i;
    for (i = 0; i < BUCKETS; i++) {
        struct entry *e = t->buckets[i];
        while (e) {
            struct entry *next = e->next;
            free(e->key);
            free(e);
            e = next;
        }
    }
    free(t);
}

static int read_words(FILE *fp, struct table *t)
{
    char line[MAX_LINE];
    char *p, *save;
    int rc;

    while (fgets(line, sizeof(line), fp) != NULL) {
        for (p = strtok_r(line, " \t\r\n", &save); p; p = strtok_r(NULL, " \t\r\n", &save)) {
            rc = table_add(t, p);
            if (rc < 0)
                return rc;
        }
    }
    return ferror(fp) ? -EIO : 0;
}

static int file_size(const char *path, off_t *size)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return -errno;
    *size = st.st_size;
    return 0;
}

int main(int argc, char **argv)
{
    struct table *t;
    FILE *fp;
    off_t size = 0;
    int i, rc;

    if (argc < 2) {
        fprintf(stderr, "usage: %s file\n", argv[0]);
        return 2;
    }
    t = table_new();
    if (t == NULL) {
        perror("calloc");
        return 1;
    }
    for (i = 1; i < argc; i++) {
        if (file_size(argv[i], &size) < 0)
            continue;
        fp = fopen(argv[i], "r");
        if (fp == NULL) {
            perror(argv[i]);
            continue;
        }
        rc = read_words(fp, t);
        fclose(fp);
        if (rc < 0) {
            fprintf(stderr, "%s: %s\n", argv[i], strerror(-rc));
            table_free(t);
            return 1;
        }
        printf("%s: %ld bytes\n", argv[i], (long)size);
    }
    printf("%zu distinct words\n", t->size);
    table_free(t);
    return 0;
}

static void copy_bytes(unsigned char *dst, const unsigned char *src, size_t n)
{
    while (n-- > 0)
        *dst++ = *src++;
}

int ring_push(unsigned char *ring, size_t cap, size_t *head, size_t *len, const unsigned char *data, size_t n)
{
    size_t first;
    if (*len + n > cap)
        return -1;
    first = cap - *head;
    if (first > n)
        first = n;
    copy_bytes(ring + *head, data, first);
    copy_bytes(ring, data + first, n - first);
    *head = (*head + n) % cap;
    *len += n;
    return 0;
}
