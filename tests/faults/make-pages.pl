#!/usr/bin/perl
# Makes a tree of web pages of many shapes for the fault runs:
#   make-pages.pl ROOT SMALL LARGE [SEED]
# SMALL pages of 0.2 to 24 KB (PAGE_MAX bytes more than 200) and LARGE pages of 1 to 4 MB, in a few folders,
# with CR LF, LF or lone CR breaks, indentation by blanks and tabs, empty
# lines; some already compact, some that would grow, some read-only, some
# holding a NUL byte, and a few modes.
use strict;
use warnings;

my ($root, $small, $large, $seed) = @ARGV;
die "usage: make-pages.pl ROOT SMALL LARGE [SEED]\n" unless defined $large;
srand(defined $seed ? $seed : 1);

my @words = qw(div span table tr td ul li a href class section article header
    footer nav main p em strong code pre echo function return if else foreach);

sub line {
    my $n = 1 + int rand 10;
    return join ' ', map { $words[rand @words] } 1 .. $n;
}

# One page of about $size bytes in one of several shapes.
sub page {
    my ($size, $shape) = @_;
    my $eol = ("\r\n", "\n", "\r", "\r\n")[int rand 4];
    my $out = '';
    my $depth = 0;
    while (length $out < $size) {
        $depth += int(rand 3) - 1;
        $depth = 0 if $depth < 0;
        $depth = 12 if $depth > 12;
        my $indent = $shape eq 'compact' ? '' : (rand() < 0.3 ? "\t" x $depth : ' ' x (2 * $depth));
        my $l = line();
        $l .= '   ' if rand() < 0.05;                 # trailing blanks stay
        $l = "\xc2\xa0$l" if rand() < 0.02;           # a non-breaking space is no white space
        $l = "\f$l" if rand() < 0.01;                 # a form feed is
        $out .= $indent . $l . ($shape eq 'compact' ? "\r\n" : $eol);
        $out .= $eol x (int rand 3) if $shape ne 'compact' && rand() < 0.2;
    }
    $out = "\xef\xbb\xbf$out" if rand() < 0.05;
    chop $out if rand() < 0.1 && $out =~ /[^\r\n]\r?\n?\z/; # last line without a break
    return $out;
}

sub write_file {
    my ($path, $bytes, $mode) = @_;
    open my $fh, '>:raw', $path or die "make-pages: $path: $!\n";
    print $fh $bytes;
    close $fh or die "make-pages: $path: $!\n";
    chmod $mode, $path;
}

my @dirs = map { "$root/site$_" } 0 .. 7;
mkdir $root;
mkdir $_ for @dirs, map { "$_/inc" } @dirs;
my @ext = qw(html htm php asp shtml phtml aspx cfm);

for my $i (0 .. $small + $large - 1) {
    my $big = $i >= $small;
    my $dir = $dirs[$i % @dirs] . ($i % 3 == 0 ? '/inc' : '');
    my $name = sprintf "%s/%s%04d.%s", $dir, ($big ? 'big' : 'page'), $i, $ext[$i % @ext];
    my $size = $big ? 1_000_000 + int rand 3_000_000 : 200 + int rand($ENV{PAGE_MAX} || 24_000);
    my $r = rand;
    my $shape = $r < 0.08 ? 'compact' : 'indented';
    my $bytes = page($size, $shape);
    if ($r >= 0.08 && $r < 0.11) {                   # compact with lone LF: would grow
        ($bytes = page($size, 'compact')) =~ s/\r\n/\n/g;
    }
    $bytes = substr($bytes, 0, 100) . "\0" . substr($bytes, 100) if $r >= 0.11 && $r < 0.13;
    my $mode = (0644, 0644, 0644, 0600, 0664, 0755)[int rand 6];
    $mode = 0444 if $r >= 0.13 && $r < 0.16;           # read-only: never written
    write_file($name, $bytes, $mode);
}
write_file("$root/empty.html", '', 0644);
write_file("$root/blank.html", "  \r\n\t\r\n", 0644);    # becomes a 0-byte file
