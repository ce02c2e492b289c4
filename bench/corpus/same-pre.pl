#!/usr/bin/env perl
# Compares the preformatted blocks of two copies of a tree: every page of
# BEFORE (the original) against the same page in AFTER (compressed with
# quillet-cli -p). A block runs from "<pre", "<textarea", "<listing" or "<xmp"
# (any case, then white space, > or /) to its own end tag, or to the end of the
# page. Line ends aside (CR LF, CR and LF all count as one), every block must
# be the same, and there must be as many.
#   same-pre.pl BEFORE AFTER      prints a summary; exit 1 on a difference
use strict;
use warnings;
use File::Find;

my ($before, $after) = @ARGV;
die "usage: same-pre.pl BEFORE AFTER\n" unless defined $after && -d $before && -d $after;

sub slurp {
    my ($path) = @_;
    open(my $in, '<:raw', $path) or die "same-pre.pl: $path: $!\n";
    local $/;
    my $bytes = <$in>;
    return defined $bytes ? $bytes : '';
}

sub blocks {
    my ($text) = @_;
    $text =~ s/\r\n?/\n/g;
    my @found;
    while ($text =~ m{(<(pre|textarea|listing|xmp)(?=[ \t\n\f>/]).*?(?:</\2(?=[ \t\n\f>/])|\z))}gis) {
        push @found, $1;
    }
    return @found;
}

my @pages;
find({ no_chdir => 1, wanted => sub { push @pages, $_ if -f $_ && !-l $_ } }, $before);
my ($files, $withBlocks, $count, $bad) = (0, 0, 0, 0);
for my $page (sort @pages) {
    (my $rel = $page) =~ s{^\Q$before\E/?}{};
    my @old = blocks(slurp($page));
    my @new = blocks(slurp("$after/$rel"));
    ++$files;
    next unless @old || @new;
    ++$withBlocks;
    $count += @old;
    my $same = @old == @new;
    for (my $i = 0; $same && $i < @old; ++$i) {
        $same = $old[$i] eq $new[$i];
    }
    next if $same;
    ++$bad;
    print STDERR "same-pre.pl: $rel: its preformatted blocks changed\n" if $bad <= 5;
}
print "$files pages, $withBlocks with preformatted blocks, $count blocks: ",
    ($bad ? "$bad pages changed" : "every block as it was, line ends aside"), "\n";
exit($bad ? 1 : 0);
