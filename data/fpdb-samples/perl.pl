#!/usr/bin/perl
use strict;
use warnings;
use Getopt::Long;
use File::Find;
use File::Basename qw(basename dirname);
use POSIX qw(strftime);

my %opts = (
    verbose => 0,
    pattern => '\.txt$',
    limit   => 20,
);
GetOptions(
    'verbose|v+' => \$opts{verbose},
    'pattern=s'  => \$opts{pattern},
    'limit=i'    => \$opts{limit},
) or die "usage: $0 [--verbose] [--pattern RE] [--limit N] dir...\n";

my @dirs = @ARGV ? @ARGV : ('.');
my %words;
my @files;

find(sub {
    return unless -f $_;
    return unless $_ =~ /$opts{pattern}/o;
    push @files, $File::Find::name;
}, @dirs);

foreach my $file (sort @files) {
    open(my $fh, '<', $file) or do {
        warn "cannot open $file: $!\n";
        next;
    };
    while (my $line = <$fh>) {
        chomp $line;
        next if $line =~ /^\s*$/;
        $line =~ s/[[:punct:]]+/ /g;
        for my $w (split /\s+/, lc $line) {
            next unless length $w > 2;
            $words{$w}++;
        }
    }
    close($fh);
    printf STDERR "%s: done\n", basename($file) if $opts{verbose};
}

my @top = (sort { $words{$b} <=> $words{$a} || $a cmp $b } keys %words)[0 .. $opts{limit} - 1];
foreach my $w (grep { defined } @top) {
    printf "%-20s %6d\n", $w, $words{$w};
}

sub summarize {
    my ($hash, %args) = @_;
    my $total = 0;
    $total += $_ for values %$hash;
    my $stamp = strftime('%Y-%m-%d %H:%M:%S', localtime);
    return {
        total  => $total,
        unique => scalar(keys %$hash),
        stamp  => $stamp,
        dirs   => [ map { dirname($_) } @{ $args{files} || [] } ],
    };
}

my $s = summarize(\%words, files => \@files);
print "total: $s->{total}, unique: $s->{unique} at $s->{stamp}\n";

my @sorted = map  { $_->[1] }
             sort { $a->[0] <=> $b->[0] }
             map  { [ -s $_, $_ ] } @files;
print join("\n", @sorted), "\n" if @sorted;

package Counter;
sub new {
    my ($class, %args) = @_;
    my $self = { count => $args{start} // 0 };
    return bless $self, $class;
}
sub inc { my $self = shift; $self->{count} += (shift // 1); return $self; }
sub value { $_[0]->{count} }
1;
